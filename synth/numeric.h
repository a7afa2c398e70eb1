// The one home of the engines' machine arithmetic: the x87 control word, the
// rounding stores and the numeric primitives both engine models call by name.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#error "The engines need the x87 floating-point unit (32-bit or 64-bit x86): their sound is defined by its arithmetic."
#endif

static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64,
              "long double must be the x87 80-bit extended type");

namespace synth {

// Extended precision, rounding toward zero, every exception masked but zero-divide.
inline constexpr std::uint16_t FPU_CONTROL_WORD = 0x0F7B;

// The single noise generator of the program; a song restart does not reset it.
extern std::uint32_t NoiseSeed;
// Its seed when a program starts, set right after the engine's set-up.
inline constexpr std::uint32_t NOISE_SEED_AT_START = 0x12345678u;

using Extended = long double;

// Loads a control word (FPU_CONTROL_WORD unless told otherwise) into the x87
// unit. The exception flags are cleared first: a flag raised under the old
// word's masks (a masked divide by zero of the caller's) would otherwise trap
// at the next x87 instruction under the new word's. No result depends on the
// flags.
void LoadControlWord(std::uint16_t word = FPU_CONTROL_WORD);
std::uint16_t ReadControlWord();

// Saves the caller's x87 control word, loads the engine's and restores the
// caller's on scope exit. Tools and tests wrap every engine call in one.
class EngineFpuScope {
public:
    EngineFpuScope() : saved_(ReadControlWord()) { LoadControlWord(); }
    ~EngineFpuScope() { LoadControlWord(saved_); }
    EngineFpuScope(const EngineFpuScope &) = delete;
    EngineFpuScope &operator=(const EngineFpuScope &) = delete;

private:
    std::uint16_t saved_;
};

// Neither infinite nor NaN: an exponent other than all ones. Integer work
// only, the same in every build.
inline bool IsFinite(float x) { return (__builtin_bit_cast(std::uint32_t, x) & 0x7F800000u) != 0x7F800000u; }
// The sign bit, likewise; in the x87-only build __builtin_signbit reads it
// through the unit's status word (FXAM), which stalls the unit.
inline bool SignBit(float x) { return __builtin_bit_cast(std::uint32_t, x) >> 31 != 0; }
// The float32 of the given bits plus +0: the same value, but -0 turned +0,
// as a sum with +0 gives it under truncation. Integer work only.
inline float PlusZero(std::uint32_t bits) { return __builtin_bit_cast(float, bits == 0x80000000u ? 0u : bits); }

// A store into a float32 field: one x87 FSTP to memory, so the rounding is the
// control word's (toward zero) and the compiler can neither skip nor fold it.
// The store pops x, which the asm therefore clobbers.
inline float Round32(Extended x) {
    float r;
    __asm__("fstps %0" : "=m"(r) : "t"(x) : "st");
    return r;
}

// A float32 store that the computation goes on from: the value comes back
// from memory as the rounded float32, without leaving the x87 unit.
inline Extended Narrow(Extended x) {
    Extended r;
    float slot;
    __asm__("fstps %1\n\tflds %1" : "=t"(r), "=m"(slot) : "0"(x));
    return r;
}

// A store into a float32 field of the state; returns the stored value.
inline Extended Store32(float &field, Extended x) {
    __asm__("fstps %0" : "=m"(field) : "t"(x) : "st");
    return field;
}

// A store into a float64 field, likewise.
inline double Round64(Extended x) {
    double r;
    __asm__("fstpl %0" : "=m"(r) : "t"(x) : "st");
    return r;
}

inline Extended Abs(Extended x) {
    Extended r;
    __asm__("fabs" : "=t"(r) : "0"(x));
    return r;
}

// Extended constants, written as exact 64-bit significands so no conversion
// rounds them. Decimal constants are the nearest extended value.
namespace k {
inline constexpr Extended Pi = 0xC90FDAA22168C235p-62L;
inline constexpr Extended TwoPi = 0xC90FDAA22168C235p-61L;
inline constexpr Extended OneTwelfth = 0xAAAAAAAAAAAAAAABp-67L;      // 1/12
inline constexpr Extended A440Increment = 0xA377EE5A535C112Fp-70L;   // 440/44100
inline constexpr Extended BendUnit = 0xA377EE5A535C112Fp-74L;        // 27.5/44100
inline constexpr Extended OneOver255 = 0x8080808080808081p-71L;      // 1/255
inline constexpr Extended ResidueDecay = 0xE666666666666666p-64L;    // 0.9
inline constexpr Extended Tiny = 0x9ABE14CD44753B53p-143L;           // 1e-24
inline constexpr Extended Log2E = 0xB8AA3B295C17F0BBp-63L;           // log2(e), rounded toward zero
}  // namespace k

// base^exponent at extended precision: FYL2X, FPREM by 1, F2XM1, +1, FSCALE.
Extended Power(float base, float exponent);
// e^x at extended precision: x * log2(e), FRNDINT, F2XM1, +1, FSCALE.
Extended Exp(Extended x);
inline Extended Sin(Extended x) {
    // FSIN of a zero is that zero, and an idle sine channel sits at phase 0:
    // the compare costs far less than FSIN.
    if (x == 0.0L) return x;
    Extended r;
    __asm__("fsin" : "=t"(r) : "0"(x));
    return r;
}
inline Extended Cos(Extended x) {
    Extended r;
    __asm__("fcos" : "=t"(r) : "0"(x));
    return r;
}
// Truncation toward zero to int32; out of range and NaN give INT32_MIN.
std::int32_t Trunc(float x);
// x - trunc(x), stored as float32; keeps the sign of x. trunc(x) is taken
// from the bits of x (exact, as the unit's own truncation is); the
// subtraction is exact too, so the store does not round.
inline float Frac(float x) {
    const std::uint32_t bits = __builtin_bit_cast(std::uint32_t, x);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t whole;
    if (exponent < 127) whole = bits & 0x80000000u;  // |x| < 1: trunc is a signed zero
    else if (exponent >= 150) whole = bits;          // already whole (or not a number)
    else whole = bits & ~((1u << (150 - exponent)) - 1u);
    return Round32(Extended(x) - Extended(__builtin_bit_cast(float, whole)));
}
// The rev1_tune6 build's Frac: trunc(x) through a signed 32-bit integer (FIST,
// truncating under the engine's control word), then x - trunc(x), unstored
// (the caller stores it). For |x| < 2^31 this is Frac's value, but for -0,
// which stays -0 (-0 - +0). Out of the integer's range, for infinities and
// for NaN the conversion gives the integer indefinite -2^31, so the result is
// x + 2^31: 2^31 gives 2^32, -3e9 gives -852516352, NaN stays NaN. x is a
// float32 value (a float, or a Narrow one).
inline Extended FracThroughInt32(Extended x) {
    std::int32_t whole;
    __asm__("fistl %0" : "=m"(whole) : "t"(x));
    return x - Extended(whole);
}

// Advances NoiseSeed and returns a value in [-1, 1) in steps of 2^-22: the
// seed's low 23 bits as the fraction of a float32 in [2, 4), minus 3. The
// difference is a multiple of 2^-22 below 1 in magnitude, exact in every
// unit and precision, so it needs no x87 step.
inline float NoiseSample() {
    NoiseSeed = NoiseSeed * 5390977u + 51590961u;
    const std::uint32_t bits = (NoiseSeed & 0x007FFFFFu) | 0x40000000u;
    return __builtin_bit_cast(float, bits) - 3.0f;
}
void FillBytes(void *destination, std::uint32_t count, std::uint8_t value);
void CopyBytes(const void *source, void *destination, std::uint32_t count);

}  // namespace synth
