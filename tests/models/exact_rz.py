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
