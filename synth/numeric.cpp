// The numeric primitives in x87 instructions; every last bit is the unit's own
// under the control word the caller has loaded.
#include "synth/numeric.h"

namespace synth {

std::uint32_t NoiseSeed = NOISE_SEED_AT_START;

void LoadControlWord(std::uint16_t word) {
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word));
}

std::uint16_t ReadControlWord() {
    std::uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

// h * 2^trunc(t) with h = 2^f - 1 + 1 and f = t - trunc(t), t already formed.
static Extended ScaleByPowerOfTwo(Extended t) {
    Extended r;
    __asm__(
        "fld1\n\t"          // 1, t
        "fld %%st(1)\n\t"   // t, 1, t
        "1:\n\t"
        "fprem\n\t"         // f = partial remainder of t by 1 (exact)
        "fnstsw %%ax\n\t"
        "testw $0x400, %%ax\n\t"
        "jnz 1b\n\t"
        "f2xm1\n\t"         // 2^f - 1, 1, t
        "faddp\n\t"         // h = (2^f - 1) + 1, t
        "fscale\n\t"        // h * 2^trunc(t), t
        "fstp %%st(1)\n\t"  // drop t
        : "=t"(r)
        : "0"(t)
        : "ax", "cc");
    return r;
}

Extended Power(float base, float exponent) {
    Extended t;
    Extended y = exponent;
    Extended x = base;
    __asm__("fyl2x" : "=t"(t) : "0"(x), "u"(y) : "st(1)");
    return ScaleByPowerOfTwo(t);
}

Extended Exp(Extended x) {
    Extended t = x * k::Log2E;
    Extended n;
    __asm__("frndint" : "=t"(n) : "0"(t));  // truncation under the engine's mode
    Extended f = t - n;
    Extended r;
    __asm__(
        "f2xm1\n\t"         // 2^f - 1, n
        "fld1\n\t"
        "faddp\n\t"         // h, n
        "fscale\n\t"        // h * 2^n, n
        "fstp %%st(1)\n\t"
        : "=t"(r)
        : "0"(f), "u"(n)
        : "st(1)");
    return r;
}

std::int32_t Trunc(float x) {
    // FRNDINT then FISTP under the engine's mode: the integer-indefinite value
    // 0x80000000 stands for every result out of range, NaN included.
    Extended v = x;
    std::int32_t r;
    __asm__(
        "frndint\n\t"
        "fistpl %0"
        : "=m"(r)
        : "t"(v)
        : "st");
    return r;
}

void FillBytes(void *destination, std::uint32_t count, std::uint8_t value) {
    auto *d = static_cast<std::uint8_t *>(destination);
    for (std::uint32_t i = 0; i < count; ++i) d[i] = value;
}

void CopyBytes(const void *source, void *destination, std::uint32_t count) {
    const auto *s = static_cast<const std::uint8_t *>(source);
    auto *d = static_cast<std::uint8_t *>(destination);
    for (std::uint32_t i = 0; i < count; ++i) d[i] = s[i];
}

}  // namespace synth
