# Exact model of the engines' arithmetic for test expectations: rationals,
# every extended result rounded toward zero to a 64-bit significand (X), every
# float32 store rounded toward zero to 24 bits (f32). Independent of the x87
# code it checks.
from fractions import Fraction as F
import struct, math

def rz_bits(x, bits):
    if x == 0: return F(0)
    s = -1 if x < 0 else 1
    a = abs(x)
    e = math.floor(math.log2(a.numerator) - math.log2(a.denominator))
    # fix e so that 2^e <= a < 2^(e+1)
    while F(2)**e > a: e -= 1
    while F(2)**(e+1) <= a: e += 1
    q = a / F(2)**(e - bits + 1)
    m = q.numerator // q.denominator
    return s * F(m) * F(2)**(e - bits + 1)

def X(x): return rz_bits(F(x), 64)      # extended op result
def f32(x):
    x = F(x)
    r = rz_bits(x, 24)
    # no subnormal handling needed for our magnitudes except tiny; check
    if r != 0 and abs(r) < F(2)**-126:
        # subnormal: quantum 2^-149, toward zero
        q = abs(x) / F(2)**-149
        r = (1 if x > 0 else -1) * F(q.numerator // q.denominator) * F(2)**-149
    return r
def f64(x): return rz_bits(F(x), 53)
def bits32(v):
    return struct.unpack('<I', struct.pack('<f', float(v)))[0]
def hexf(v): return float(v).hex()

TINY = F(0x9ABE14CD44753B53) * F(2)**-143
A440 = F(0xA377EE5A535C112F) * F(2)**-70
ONE255 = F(0x8080808080808081) * F(2)**-71
DECAY = F(0xE666666666666666) * F(2)**-64

# The same arithmetic in a faster form for whole renders: a value is the
# integer n standing for n / 2^K. Sums and differences of such values are
# exact integer sums; products carry 2K fraction bits until they are rounded.
# K is far below every magnitude the engines reach (float32 subnormal
# products and 1e-24 terms stay above 2^-400), so nothing is lost on the way.
K = 640
ONE = 1 << K
F32_MIN_NORMAL_BITS = K - 126 + 1   # bit length of 2^-126
F32_SUB_SHIFT = K - 149             # the float32 subnormal quantum, 2^-149
F32_MAX = ((1 << 24) - 1) << (K + 104)

def rx(n):
    """Rounds toward zero to a 64-bit significand (an extended result)."""
    if n >= 0:
        s = n.bit_length() - 64
        return n if s <= 0 else (n >> s) << s
    m = -n
    s = m.bit_length() - 64
    return n if s <= 0 else -((m >> s) << s)

def r32(n):
    """A float32 store: toward zero to 24 bits, subnormals to 2^-149, the
    largest finite value for anything beyond it."""
    m = n if n >= 0 else -n
    bl = m.bit_length()
    if bl > F32_MIN_NORMAL_BITS:
        s = bl - 24
        m = (m >> s) << s
        if m > F32_MAX: m = F32_MAX
    else:
        m = (m >> F32_SUB_SHIFT) << F32_SUB_SHIFT
    return m if n >= 0 else -m

def r64(n):
    """A float64 store (toward zero to 53 bits; no float64 here gets near
    the subnormals)."""
    m = n if n >= 0 else -n
    s = m.bit_length() - 53
    if s > 0: m = (m >> s) << s
    return m if n >= 0 else -m

def mul(a, b):
    """The extended product of two values."""
    p = a * b
    if p >= 0:
        s = p.bit_length() - 64
        return ((p >> s) << s) >> K if s > 0 else p >> K
    p = -p
    s = p.bit_length() - 64
    return -(((p >> s) << s) >> K) if s > 0 else -(p >> K)

def div(a, b):
    """The extended quotient a / b (b not 0)."""
    neg = (a < 0) != (b < 0)
    q = (abs(a) << (K + 70)) // abs(b)
    s = q.bit_length() - 64
    if s > 0: q = (q >> s) << s
    q >>= 70
    return -q if neg else q

def fx(x):
    """A rational (or int, or binary float) as a fixed value, exactly; it must
    be a multiple of 2^-K."""
    x = F(x)
    n = x.numerator << K
    assert n % x.denominator == 0, x
    return n // x.denominator

def fx_nearest(x, bits):
    """The value of a bits-bit significand nearest to a rational: a constant
    of the engine held at working precision (64) or as a float32 (24)."""
    x = F(x)
    lo = fx(rz_bits(x, bits))
    step = 1 << (abs(lo).bit_length() - bits)
    hi = lo + step if x > 0 else lo - step
    return hi if abs(F(hi, ONE) - x) < abs(F(lo, ONE) - x) else lo

def fx_nearest64(x): return fx_nearest(x, 64)
def fx_nearest32(x): return fx_nearest(x, 24)

def from_f32_bits(u):
    return fx(struct.unpack('<f', struct.pack('<I', u))[0])

def to_f32_bits(n):
    """Bits of a value that is a float32 (already stored)."""
    return struct.unpack('<I', struct.pack('<f', float(F(n, ONE))))[0]

def store32_bits(n):
    """Bits of a float32 store of an extended value; a negative value too
    small for float32 gives -0. (The models keep zeros unsigned elsewhere:
    sums of float32 values are exact, so the sums that reach an output are
    never -0, and only a product that underflows makes one.)"""
    r = r32(n)
    return 0x80000000 if r == 0 and n < 0 else to_f32_bits(r)

def to_f64(n):
    return float(F(n, ONE))

def to_ext_bits(n):
    """(significand, sign and biased exponent) of a value already rounded to
    extended; zero is +0."""
    if n == 0: return 0, 0
    sign = 0x8000 if n < 0 else 0
    m = abs(n)
    bl = m.bit_length()
    sig = m << (64 - bl) if bl <= 64 else m >> (bl - 64)
    return sig, sign | (bl - 1 - K + 16383)

def from_ext_bits(sig, se):
    if sig == 0: return 0
    e = (se & 0x7FFF) - 16383 - 63 + K
    m = sig << e if e >= 0 else sig >> -e
    return -m if se & 0x8000 else m

def trunc_int(n):
    """An integer value of trunc(n / 2^K), toward zero."""
    return n >> K if n >= 0 else -((-n) >> K)
