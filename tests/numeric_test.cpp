#include <cstdint>
#include <cstring>

#include "synth/numeric.h"
#include "tests/fpu_scope.h"

using synth::Extended;

namespace {

class NumericTest : public EngineFpuTest {};

TEST_F(NumericTest, NoiseSequenceFromTheProgramSeed) {
    struct Step {
        std::uint32_t seed;
        float value;
    };
    const Step expected[] = {
        {0x602DB9A9u, -0.28554320335388184f},
        {0xBC1D575Au, -0.5415434837341309f},
        {0x59356F8Bu, -0.16506695747375488f},
        {0x7848423Cu, 0.1290426254272461f},
    };
    synth::NoiseSeed = 0x12345678u;
    for (const Step &step : expected) {
        const float v = synth::NoiseSample();
        EXPECT_EQ(synth::NoiseSeed, step.seed);
        EXPECT_EQ(Bits(v), Bits(step.value));
    }
}

TEST_F(NumericTest, NoiseCoversItsRangeEnds) {
    // Low 23 bits 0 give -1 exactly; all ones give 1 - 2^-22.
    const struct {
        std::uint32_t next;
        float value;
    } cases[] = {{0x00000000u, -1.0f}, {0x007FFFFFu, 1.0f - 0x1p-22f}};
    for (const auto &c : cases) {
        // Find the seed whose successor is c.next: the map is invertible mod 2^32.
        std::uint32_t inverse = 1;  // 5390977^-1 by Newton's iteration
        for (int i = 0; i < 5; ++i) inverse *= 2u - 5390977u * inverse;
        synth::NoiseSeed = (c.next - 51590961u) * inverse;
        EXPECT_EQ(synth::NoiseSample(), c.value);
        EXPECT_EQ(synth::NoiseSeed, c.next);
    }
}

TEST_F(NumericTest, PowerOfTwo) {
    const struct {
        float exponent;
        Extended expected;
    } cases[] = {
        {0.0f, 1.0L}, {1.0f, 2.0L}, {-1.0f, 0.5L}, {3.0f, 8.0L}, {-12.0f, 0x1p-12L},
    };
    for (const auto &c : cases) EXPECT_EQ(synth::Power(2.0f, c.exponent), c.expected) << c.exponent;
}

TEST_F(NumericTest, PowerOfAFractionUsesF2xm1) {
    // 2^1.5 is 2 * (F2XM1(0.5) + 1): the square root of two rounded toward
    // zero, times two. sqrt(2) = 0x1.6A09E667F3BCC908B2F...
    const Extended rootTwoTowardZero = 0xB504F333F9DE6484p-63L;
    EXPECT_EQ(synth::Power(2.0f, 0.5f), rootTwoTowardZero);
    EXPECT_EQ(synth::Power(2.0f, 1.5f), 2.0L * rootTwoTowardZero);
    // A negative fraction keeps its sign through FPREM: 2^-0.5 = 2^-0.5 (not 2^0.5 / 2).
    EXPECT_LT(synth::Power(2.0f, -0.5f), 0.7072L);
    EXPECT_GT(synth::Power(2.0f, -0.5f), 0.7071L);
}

TEST_F(NumericTest, ExpMatchesTheReferenceSteps) {
    EXPECT_EQ(synth::Exp(0.0L), 1.0L);
    // e^1 under truncation: within two units of the last place below e.
    const Extended e = 0xADF85458A2BB4A9Ap-62L;
    const Extended got = synth::Exp(1.0L);
    EXPECT_LE(got, e);
    EXPECT_GE(got, e - 0x4p-62L);
    EXPECT_GT(synth::Exp(-50.0L), 0.0L);
    EXPECT_LT(synth::Exp(-50.0L), 2e-21L);
}

TEST_F(NumericTest, SinAndCosAtExactPoints) {
    // Zeros come back with their sign, as FSIN gives them.
    for (synth::Extended zero : {0.0L, -0.0L}) {
        synth::Extended viaUnit;
        __asm__("fsin" : "=t"(viaUnit) : "0"(zero));
        EXPECT_EQ(__builtin_signbit(synth::Sin(zero)), __builtin_signbit(viaUnit));
        EXPECT_EQ(synth::Sin(zero), 0.0L);
    }
    EXPECT_EQ(synth::Cos(0.0L), 1.0L);
    EXPECT_LT(synth::Abs(synth::Sin(synth::k::Pi / 2) - 1.0L), 1e-18L);
    EXPECT_LT(synth::Abs(synth::Cos(synth::k::Pi) + 1.0L), 1e-18L);
}

TEST_F(NumericTest, Frac) {
    const struct {
        float x;
        float expected;
    } cases[] = {{2.75f, 0.75f}, {-0.25f, -0.25f}, {-2.75f, -0.75f}, {0x1p23f + 1.0f, 0.0f}, {0.0f, 0.0f}};
    for (const auto &c : cases) EXPECT_EQ(synth::Frac(c.x), c.expected) << c.x;
    const float minusOne = synth::Frac(-1.0f);
    EXPECT_EQ(minusOne, 0.0f);
    EXPECT_FALSE(__builtin_signbit(minusOne)) << "-1 - (-1) is +0";
}

// The tune6 build's Frac takes trunc(x) through a 32-bit integer: Frac's
// value inside the integer's range (but for -0), x + 2^31 beyond it, where
// the conversion gives the integer indefinite -2^31, and for infinities and
// NaN. Compared as bit patterns, stored as the caller stores the result.
TEST_F(NumericTest, FracThroughInt32) {
    const auto bits = [](std::uint32_t b) { return __builtin_bit_cast(float, b); };
    const float inf = __builtin_inff();
    const struct {
        float x;
        float expected;
    } cases[] = {
        {2.75f, 0.75f},
        {-0.25f, -0.25f},
        {-2.75f, -0.75f},
        {-1.0f, 0.0f},  // -1 - -1 is +0
        {0.0f, 0.0f},
        {-0.0f, -0.0f},  // -0 - +0; the first revision's Frac gives +0
        {0x1p-149f, 0x1p-149f},
        {-0x1.8p-140f, -0x1.8p-140f},
        {0x1p23f + 1.0f, 0.0f},
        {0x1.fffffep30f, 0.0f},  // 2^31 - 128, the largest float32 in range
        {0x1p31f, 0x1p32f},
        {-0x1p31f, 0.0f},          // -2^31 is in range
        {-0x1.000002p31f, -256.0f},  // the next float32 below is not
        {3.0e9f, 5147483648.0f},
        {-3.0e9f, -852516352.0f},
        {0x1p40f, 0x1.008p40f},
        {-0x1p40f, -0x1.ffp39f},
        {0x1.fffffep127f, 0x1.fffffep127f},
        {-0x1.fffffep127f, -0x1.fffffcp127f},  // the sum truncates to the float32 below
        {inf, inf},
        {-inf, -inf},
        {bits(0x7FC12345u), bits(0x7FC12345u)},
        {bits(0xFFC00001u), bits(0xFFC00001u)},
        {bits(0x7F812345u), bits(0x7FC12345u)},  // a signaling NaN comes back quiet
    };
    for (const auto &c : cases)
        EXPECT_EQ(Bits(synth::Round32(synth::FracThroughInt32(c.x))), Bits(c.expected)) << std::hex << Bits(c.x);
    // The difference itself is not stored: its last bits are still there.
    EXPECT_EQ(synth::FracThroughInt32(0x1.fffffep60f), 0x1.fffffep60L + 0x1p31L);
    EXPECT_EQ(synth::FracThroughInt32(-0x1.fffffep127f), -(0x1.fffffep127L - 0x1p64L));
}

TEST_F(NumericTest, Trunc) {
    const struct {
        float x;
        std::int32_t expected;
    } cases[] = {{-2.7f, -2}, {2.7f, 2}, {3.0e9f, INT32_MIN}, {-3.0e9f, INT32_MIN},
                 {__builtin_nanf(""), INT32_MIN}, {2147483520.0f, 2147483520}};
    for (const auto &c : cases) EXPECT_EQ(synth::Trunc(c.x), c.expected) << c.x;
}

TEST_F(NumericTest, StoresRoundTowardZero) {
    const Extended above = 1.0L + 3.0L * 0x1p-25L;
    EXPECT_EQ(synth::Round32(above), 1.0f);
    EXPECT_EQ(synth::Round32(-above), -1.0f);
    EXPECT_EQ(synth::Round64(1.0L + 0x1p-60L), 1.0);
    // Too large for float32: the largest finite value, never infinity.
    EXPECT_EQ(synth::Round32(1e39L), 0x1.fffffep127f);
}

TEST_F(NumericTest, ByteRoutinesWithZeroCountChangeNothing) {
    std::uint8_t a[4] = {1, 2, 3, 4};
    std::uint8_t b[4] = {9, 9, 9, 9};
    synth::FillBytes(a, 0, 7);
    synth::CopyBytes(b, a, 0);
    EXPECT_EQ(std::memcmp(a, "\1\2\3\4", 4), 0);
    synth::FillBytes(a, 3, 7);
    EXPECT_EQ(std::memcmp(a, "\7\7\7\4", 4), 0);
    synth::CopyBytes(b, a, 2);
    EXPECT_EQ(std::memcmp(a, "\x09\x09\7\4", 4), 0);
}

TEST(EngineFpuScope, RestoresTheCallersControlWord) {
    const std::uint16_t before = synth::ReadControlWord();
    {
        synth::EngineFpuScope scope;
        EXPECT_EQ(synth::ReadControlWord(), synth::FPU_CONTROL_WORD);
    }
    EXPECT_EQ(synth::ReadControlWord(), before);
}

// A caller's masked divide by zero leaves the zero-divide flag raised; the
// engine's word unmasks that exception, so the flag must not come along into
// the scope, where it would trap at the engine's first x87 instruction.
TEST(EngineFpuScope, ACallersRaisedFlagDoesNotTrapInside) {
    volatile Extended zero = 0.0L;
    volatile Extended infinite = 1.0L / zero;  // masked here: infinity, flag raised
    EXPECT_GT(infinite, 0.0L);
    synth::EngineFpuScope scope;
    EXPECT_EQ(synth::Power(2.0f, 1.0f), 2.0L);
}

}  // namespace
