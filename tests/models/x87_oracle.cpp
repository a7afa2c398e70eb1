// The x87 transcendental operations for the exact Python models, which cannot
// form them from rationals: each call runs the project's own primitive under
// the engine's control word. Extended values cross as bit patterns (the 64-bit
// significand and the sign with the 15-bit biased exponent), so nothing rounds
// on the way in or out.
#include <cstdint>
#include <cstring>

#include "synth/numeric.h"

namespace {

synth::Extended FromBits(std::uint64_t significand, std::uint32_t signExponent) {
    unsigned char bytes[sizeof(synth::Extended)] = {};
    std::memcpy(bytes, &significand, 8);
    const std::uint16_t top = std::uint16_t(signExponent);
    std::memcpy(bytes + 8, &top, 2);
    synth::Extended x;
    std::memcpy(&x, bytes, sizeof x);
    return x;
}

void ToBits(synth::Extended x, std::uint64_t *significand, std::uint32_t *signExponent) {
    unsigned char bytes[sizeof(synth::Extended)];
    std::memcpy(bytes, &x, sizeof x);
    std::uint16_t top;
    std::memcpy(significand, bytes, 8);
    std::memcpy(&top, bytes + 8, 2);
    *signExponent = top;
}

// Runs one primitive of an extended argument under the engine's control word.
void Unary(synth::Extended (*primitive)(synth::Extended), std::uint64_t significand, std::uint32_t signExponent,
           std::uint64_t *outSignificand, std::uint32_t *outSignExponent) {
    synth::EngineFpuScope fpu;
    ToBits(primitive(FromBits(significand, signExponent)), outSignificand, outSignExponent);
}

}  // namespace

extern "C" {

void OracleSin(std::uint64_t significand, std::uint32_t signExponent, std::uint64_t *outSignificand,
               std::uint32_t *outSignExponent) {
    Unary(synth::Sin, significand, signExponent, outSignificand, outSignExponent);
}

void OracleCos(std::uint64_t significand, std::uint32_t signExponent, std::uint64_t *outSignificand,
               std::uint32_t *outSignExponent) {
    Unary(synth::Cos, significand, signExponent, outSignificand, outSignExponent);
}

void OracleExp(std::uint64_t significand, std::uint32_t signExponent, std::uint64_t *outSignificand,
               std::uint32_t *outSignExponent) {
    Unary(synth::Exp, significand, signExponent, outSignificand, outSignExponent);
}

// Power of two float32 operands, given by their bits.
void OraclePower(std::uint32_t baseBits, std::uint32_t exponentBits, std::uint64_t *outSignificand,
                 std::uint32_t *outSignExponent) {
    synth::EngineFpuScope fpu;
    const float base = __builtin_bit_cast(float, baseBits);
    const float exponent = __builtin_bit_cast(float, exponentBits);
    ToBits(synth::Power(base, exponent), outSignificand, outSignExponent);
}

}  // extern "C"
