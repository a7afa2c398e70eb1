// The SSE unit rounding toward zero against the plain x87 forms the
// reference engines write, where the renderers let the first stand in for
// the second.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "synth/codes.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/oscillator_group.h"
#include "synth/sse_lanes.h"
#include "synth/waveform.h"
#include "tests/fpu_scope.h"

namespace {

using synth::Extended;
using synth::Round32;
using synth::SseFloat32;

// The plain forms, each a float32 store of one x87 expression, as the
// reference engines write them.
float PlainSum(float a, float b) { return Round32(Extended(a) + Extended(b)); }
float PlainDifference(float a, float b) { return Round32(Extended(a) - Extended(b)); }
float PlainProduct(float a, float b) { return Round32(Extended(a) * Extended(b)); }
float PlainProductSum(float a, float b, float c) { return Round32(Extended(a) * Extended(b) + Extended(c)); }
float PlainProductWithTiny(float a, float b) { return Round32(Extended(a) * Extended(b) + synth::k::Tiny); }
float PlainSumWithTiny(float x) { return Round32(synth::k::Tiny + Extended(x)); }
float PlainFracThroughInt32(float x) { return Round32(synth::FracThroughInt32(x)); }
float PlainFracOfSum(float a, float b) { return synth::Frac(PlainSum(a, b)); }

// Any float32; one in eight an infinity or a NaN with a random payload. NaNs
// are quiet: where two signaling NaNs meet, this processor's x87 unit picks
// one by the form of the instruction (a memory operand or a register), so
// there is no one x87 answer to compare with; the engines only ever make
// quiet NaNs themselves.
float AnyFloat(std::mt19937 &random) {
    std::uint32_t bits = std::uint32_t(random());
    if (random() % 8 == 0) bits |= 0x7F800000u;
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) bits |= 0x00400000u;
    return __builtin_bit_cast(float, bits);
}

// A finite float32 whose exponent lies within 31 steps of x's, so that sums
// and differences meet every kind of rounding edge.
float Near(std::mt19937 &random, float x) {
    const int exponent = int((Bits(x) >> 23) & 0xFFu) + int(random() % 63) - 31;
    const std::uint32_t e = std::uint32_t(std::clamp(exponent, 0, 254));
    return __builtin_bit_cast(float, std::uint32_t((random() & 0x807FFFFFu) | (e << 23)));
}

TEST(Float32Ops, SseEqualsX87OnAnyOperands) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    std::mt19937 random(7);
    for (int i = 0; i < 3000000; ++i) {
        const float a = AnyFloat(random);
        const float b = random() % 2 ? Near(random, a) : AnyFloat(random);
        const float c = random() % 2 ? Near(random, b) : AnyFloat(random);
        ASSERT_EQ(Bits(SseFloat32::Sum(a, b)), Bits(PlainSum(a, b))) << a << " + " << b;
        ASSERT_EQ(Bits(SseFloat32::Difference(a, b)), Bits(PlainDifference(a, b)))
            << std::hex << Bits(a) << " - " << Bits(b);
        ASSERT_EQ(Bits(SseFloat32::Product(a, b)), Bits(PlainProduct(a, b))) << a << " * " << b;
        ASSERT_EQ(Bits(SseFloat32::ProductSum(a, b, c)), Bits(PlainProductSum(a, b, c)))
            << a << " * " << b << " + " << c;
        ASSERT_EQ(Bits(SseFloat32::Frac(a)), Bits(synth::Frac(a))) << a;
        ASSERT_EQ(Bits(SseFloat32::FracThroughInt32(a)), Bits(PlainFracThroughInt32(a))) << std::hex << Bits(a);
        ASSERT_EQ(Bits(SseFloat32::ProductWithTiny(a, b)), Bits(PlainProductWithTiny(a, b)))
            << std::hex << Bits(a) << " * " << Bits(b) << " + 1e-24";
        // The phase step against the plain frac of the stored sum.
        ASSERT_EQ(Bits(SseFloat32::FracOfSum(a, b)), Bits(PlainFracOfSum(a, b)))
            << std::hex << "frac(" << Bits(a) << " + " << Bits(b) << ")";
        ASSERT_EQ(Bits(SseFloat32::FracThroughInt32OfSum(a, b)), Bits(PlainFracThroughInt32(PlainSum(a, b))))
            << std::hex << "frac(" << Bits(a) << " + " << Bits(b) << ")";
        // An expression in which up to three NaNs can meet.
        const auto scaled = [=](auto wide) {
            using Wide = decltype(wide);
            return synth::Abs(Wide(a)) * (Wide(b) * Wide(c));
        };
        ASSERT_EQ(Bits(SseFloat32::StoredChecked(scaled)),
                  Bits(Round32(synth::Abs(Extended(a)) * (Extended(b) * Extended(c)))))
            << std::hex << "|" << Bits(a) << "| * " << Bits(b) << " * " << Bits(c);
    }
}

// The Fracs at signed zeros, denormals, whole numbers, the edges of the
// 32-bit integer range, huge values, infinities and NaNs (signaling too: a
// lone NaN comes back quiet from both units).
TEST(Float32Ops, FracOfSignedZerosWholeNumbersAndInfinities) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    const float inf = __builtin_inff();
    for (float x : {0.0f, -0.0f, -1.0f, 1.0f, -3.0f, 0.75f, -0.75f, 0.5f, 0x1.fffffep-1f, -0x1.fffffep-1f, 0x1p23f, -0x1p23f, -0x1p31f, 0x1p40f, -1.5f, 0x1.fffffep22f,
                    0x1p-149f, -0x1.fffffcp-127f, 0x1.fffffep30f, -0x1.fffffep30f, 0x1p31f, -0x1.000002p31f,
                    0x1.000002p31f, 3.0e9f, -3.0e9f, 0x1.fffffep127f, -0x1.fffffep127f, inf, -inf,
                    __builtin_nanf(""), __builtin_bit_cast(float, 0xFFC0BEEFu), __builtin_bit_cast(float, 0x7F800001u),
                    __builtin_bit_cast(float, 0xFFA00000u)}) {
        EXPECT_EQ(Bits(SseFloat32::Frac(x)), Bits(synth::Frac(x))) << std::hex << Bits(x);
        EXPECT_EQ(Bits(SseFloat32::FracThroughInt32(x)), Bits(PlainFracThroughInt32(x))) << std::hex << Bits(x);
        // And as the sum of a phase step.
        for (float step : {0.0f, -0.0f, 0.25f, -0.5f, -1.0f, 0x1p-149f}) {
            EXPECT_EQ(Bits(SseFloat32::FracOfSum(x, step)), Bits(PlainFracOfSum(x, step)))
                << std::hex << Bits(x) << " + " << Bits(step);
            EXPECT_EQ(Bits(SseFloat32::FracThroughInt32OfSum(x, step)), Bits(PlainFracThroughInt32(PlainSum(x, step))))
                << std::hex << Bits(x) << " + " << Bits(step);
        }
    }
}

// AddInOrder of the heard channels from first to end - 1 (at most 16).
void AddHeardInOrder(const std::uint8_t *route, const float *l, const float *r, int first, int end, float *left,
                     float *right) {
    int heard[16];
    const int count = synth::ListHeard(route, first, end, heard);
    synth::AddInOrder(heard, count, l, r, left, right);
}

// The mixers' chained sums against the plain form: every heard term added
// in order by the plain sum, zeros included. The terms are drawn so that
// zeros of both signs meet sums of every kind: +0 (the start), sums that
// cancel to +0 exactly (x then -x), -0 never (no sum can be -0), and also
// infinities and NaNs, whose chains are formed again term by term.
// Denormal sums, and terms on both sides of 2^123: from there a sum can pass
// the largest float32, where a store stops it and a wider register would
// not.
TEST(Float32Ops, ChainedSumsPassOverZeroTermsExactly) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    std::mt19937 random(14);
    const float inf = __builtin_inff();
    const float terms[] = {0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -1.0f, 0x1p-149f, -0x1p-149f, 0.1f, -0.1f, inf, -inf,
                           __builtin_bit_cast(float, 0x7FC01234u), __builtin_bit_cast(float, 0xFFC00042u),
                           0x1.fffffcp-127f, -0x1.000002p-126f, 0x1.fffffep122f, -0x1.fffffep122f, 0x1p123f,
                           0x1.fffffep127f, -0x1.fffffep127f, 0x1.8p127f};
    constexpr int kTerms = sizeof terms / sizeof terms[0];
    int zeroTermsMet = 0, zeroSumsMet = 0, largestMet = 0;
    for (int i = 0; i < 200000; ++i) {
        std::uint8_t route[16];
        float l[16], r[16];
        for (int c = 0; c < 16; ++c) {
            route[c] = std::uint8_t(random() % 4 ? 0x80 : 0x00);
            // Often a term that cancels the previous channel's, or two zeros.
            const int pick = int(random() % 6);
            l[c] = pick == 0 && c > 0 ? -l[c - 1] : terms[random() % kTerms];
            r[c] = pick == 1 && c > 0 ? -r[c - 1] : terms[random() % kTerms];
            if (pick == 2) l[c] = terms[random() % 4], r[c] = terms[random() % 4];
            if (random() % 4 == 0) l[c] = AnyFloat(random);
        }
        const int first = int(random() % 16);
        const int end = first + int(random() % (17 - first));
        float plainLeft = 0.0f, plainRight = 0.0f;
        for (int c = first; c < end; ++c) {
            if ((route[c] & 0x80) == 0) continue;
            zeroTermsMet += l[c] == 0.0f && r[c] == 0.0f;
            zeroSumsMet += plainLeft == 0.0f && l[c] == 0.0f;
            plainLeft = PlainSum(plainLeft, l[c]);
            plainRight = PlainSum(plainRight, r[c]);
            // A sum stopped at the largest float32 by its store.
            largestMet += std::fabs(plainLeft) == 0x1.fffffep127f && std::fabs(l[c]) != 0x1.fffffep127f;
        }
        float sseLeft = 0.0f, sseRight = 0.0f;
        AddHeardInOrder(route, l, r, first, end, &sseLeft, &sseRight);
        ASSERT_EQ(Bits(sseLeft), Bits(plainLeft)) << "case " << i;
        ASSERT_EQ(Bits(sseRight), Bits(plainRight)) << "case " << i;
    }
    EXPECT_GT(zeroTermsMet, 80000);
    EXPECT_GT(zeroSumsMet, 50000);
    EXPECT_GT(largestMet, 1000) << largestMet;
}

// Nine terms just below 2^125 pass the largest float32, where the plain
// form's store stops the sum, and seven take it back down: a chain that
// went on in the register past 2^128 would end near twice the term, not
// near once.
TEST(Float32Ops, ChainedSumStoppedAtTheLargestFloat32) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    const float a = 0x1.fffffep124f;
    std::uint8_t route[16];
    float l[16], r[16];
    float plainLeft = 0.0f, plainRight = 0.0f;
    for (int c = 0; c < 16; ++c) {
        route[c] = 0x80;
        l[c] = c < 9 ? a : -a;
        r[c] = -l[c];
        plainLeft = PlainSum(plainLeft, l[c]);
        plainRight = PlainSum(plainRight, r[c]);
    }
    ASSERT_LT(plainLeft, 1.5f * a) << "the store did not stop the sum";
    float left = 0.0f, right = 0.0f;
    AddHeardInOrder(route, l, r, 0, 16, &left, &right);
    EXPECT_EQ(Bits(left), Bits(plainLeft));
    EXPECT_EQ(Bits(right), Bits(plainRight));
}

// What makes ProductWithTiny's double form exact from |a * b| = 2^-78 up: the
// product's bits and the float32 steps around the sum lie on multiples of
// 2^-125 or coarser, and no such multiple lies between 1e-24 (the extended
// constant) and the double the SSE form adds, so both cross the same steps.
// In units of 2^-143 the constant is its 64-bit significand.
TEST(Float32Ops, TinyIsFartherFromEveryMultipleThanItsDouble) {
    const std::uint64_t tiny = 0x9ABE14CD44753B53u;  // synth::k::Tiny * 2^143
    const double inDouble = 0x1.357c299a88ea7p-80;
    ASSERT_EQ(inDouble, double(synth::k::Tiny));
    ASSERT_EQ(inDouble, synth::kTinyDouble) << "the SSE forms add another constant than this test proves";
    const std::uint64_t doubleUnits = 0x1357C299A88EA7u << 11;  // inDouble * 2^143
    const std::uint64_t gap = tiny > doubleUnits ? tiny - doubleUnits : doubleUnits - tiny;
    for (int m = 18; m < 64; ++m) {  // multiples of 2^(m - 143); from m = 64 on only 0 lies below
        const std::uint64_t step = std::uint64_t(1) << m;
        const std::uint64_t below = tiny % step;
        EXPECT_GT(std::min(below, step - below), gap) << "multiples of 2^" << m - 143;
    }
}

// Products near 2^-78, where ProductWithTiny changes units, near -1e-24,
// where the sum comes close to zero, zero products (a signed zero times
// anything, infinities giving NaNs), and ordinary ones.
TEST(Float32Ops, ProductWithTinyNearItsEdges) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    std::mt19937 random(11);
    const float zeros[] = {0.0f, -0.0f};
    for (int i = 0; i < 2000000; ++i) {
        const float scale[] = {0x1p-39f, 0x1p-40f, 0x1p-10f};
        const float a = random() % 8 ? Near(random, scale[random() % 3]) : zeros[random() % 2];
        const float b = random() % 8 ? Near(random, scale[random() % 3]) : random() % 2 ? AnyFloat(random) : INFINITY;
        ASSERT_EQ(Bits(SseFloat32::ProductWithTiny(a, b)), Bits(PlainProductWithTiny(a, b)))
            << std::hex << Bits(a) << " * " << Bits(b) << " + 1e-24";
    }
}

// The four-lane forms against the plain forms, lane by lane: every lane not
// marked slow holds the x87 value, and the marks fall only where the scalar
// SSE form would call the x87 unit too (so a song's lanes are never sent
// back needlessly). Operands of any kind, near each other, small products
// and zeros.
TEST(SseLanes, EachLaneHoldsTheX87Value) {
    namespace lanes = synth::lanes;
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    std::mt19937 random(4);
    const auto operand = [&](float near) {
        switch (random() % 4) {
        case 0: return AnyFloat(random);
        case 1: return random() % 2 ? 0.0f : -0.0f;
        case 2: return Near(random, 0x1p-39f);
        default: return Near(random, near);
        }
    };
    int slowLanes = 0, fastLanes = 0;
    for (int i = 0; i < 500000; ++i) {
        alignas(16) float a[4], b[4], r[4], slowBits[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = operand(1.0f);
            b[k] = operand(a[k]);
        }
        const lanes::Floats va = lanes::Load(a), vb = lanes::Load(b);
        const auto check = [&](const char *form, lanes::Floats result, lanes::Floats slow, auto x87, auto sseSlow) {
            lanes::Store(r, result);
            lanes::Store(slowBits, slow);
            for (int k = 0; k < 4; ++k) {
                const bool marked = Bits(slowBits[k]) != 0;
                ASSERT_EQ(marked, sseSlow(a[k], b[k])) << form << " " << std::hex << Bits(a[k]) << " " << Bits(b[k]);
                slowLanes += marked;
                fastLanes += !marked;
                if (!marked) {
                    ASSERT_EQ(Bits(r[k]), Bits(x87(a[k], b[k])))
                        << form << " " << std::hex << Bits(a[k]) << " " << Bits(b[k]);
                }
            }
        };
        lanes::Floats slow = _mm_setzero_ps();
        const lanes::Floats frac = lanes::Frac(va, &slow);
        check("Frac", frac, slow, [](float x, float) { return synth::Frac(x); },
              [](float x, float) { return !(std::abs(x) < 0x1p23f); });
        check("FracThroughInt32", lanes::FracThroughInt32(va), lanes::NaNs(va),
              [](float x, float) { return PlainFracThroughInt32(x); },
              [](float x, float) { return std::isnan(x); });
        slow = _mm_setzero_ps();
        const lanes::Floats product = lanes::ProductWithTiny(va, vb, &slow);
        check("ProductWithTiny", product, slow, [](float x, float y) { return PlainProductWithTiny(x, y); },
              [](float x, float y) {
                  const double p = double(x) * double(y);
                  return !(std::abs(p) >= 0x1p-78) && p != 0.0;
              });
        check("SumWithTiny", lanes::SumWithTiny(va), _mm_setzero_ps(),
              [](float x, float) { return PlainSumWithTiny(x); }, [](float, float) { return false; });
        // Its callers take a NaN result to the scalar forms.
        const auto oneMinusX87 = [](float x, float y) {
            return Round32((1.0L - Extended(x)) * Extended(y));
        };
        const lanes::Floats oneMinus = lanes::Narrow((lanes::One() - lanes::Widen(va)) * lanes::Widen(vb));
        check("(1 - a) * b", oneMinus, lanes::NaNs(oneMinus), oneMinusX87,
              [&](float x, float y) { return std::isnan(oneMinusX87(x, y)); });
    }
    EXPECT_GT(slowLanes, 100000);
    EXPECT_GT(fastLanes, 1000000);
}

// Runs same(x) on every float32 x with magnitude bits 0 to last, both signs
// (the negative half on a second thread), under the engine's control word and
// MXCSR rounding toward zero; expects it true everywhere.
template <class Same>
void ExpectOnBothHalves(std::uint32_t last, Same same) {
    std::uint64_t mismatches[2] = {0, 0};
    std::uint32_t first[2] = {0, 0};
    const auto half = [&](int h) {
        synth::EngineFpuScope fpu;
        synth::SseTowardZero towardZero;
        const std::uint32_t sign = h == 0 ? 0u : 0x80000000u;
        for (std::uint32_t magnitude = 0;; ++magnitude) {
            if (!same(__builtin_bit_cast(float, sign | magnitude)) && mismatches[h]++ == 0) first[h] = sign | magnitude;
            if (magnitude == last) break;
        }
    };
    std::thread negative(half, 1);
    half(0);
    negative.join();
    EXPECT_EQ(mismatches[0], 0u) << "first at bits 0x" << std::hex << first[0];
    EXPECT_EQ(mismatches[1], 0u) << "first at bits 0x" << std::hex << first[1];
}

// Runs same(x) under the engine's control word and MXCSR rounding toward
// zero on every exponent, both signs, with edge and middle significands, and
// on a million random patterns (NaNs with any payload among them); expects it
// true everywhere.
template <class Same>
void ExpectOnEveryExponent(Same same) {
    synth::EngineFpuScope fpu;
    synth::SseTowardZero towardZero;
    std::vector<std::uint32_t> patterns;
    for (std::uint32_t e = 0; e < 256; ++e) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            for (std::uint32_t m : {0u, 1u, 2u, 0x400000u, 0x400001u, 0x7FFFFEu, 0x7FFFFFu, 0x123456u})
                patterns.push_back(sign | (e << 23) | m);
        }
    }
    std::mt19937 random(31);
    for (int i = 0; i < 1000000; ++i) patterns.push_back(std::uint32_t(random()));
    for (std::uint32_t bits : patterns) {
        if (!same(__builtin_bit_cast(float, bits))) {
            ADD_FAILURE() << "first at bits 0x" << std::hex << bits;
            return;
        }
    }
}

// The tune6 build's Frac, which keeps every float32 phase position from 2^32
// up and from -256 down.
TEST(Float32Ops, FracThroughInt32OnEveryExponent) {
    ExpectOnEveryExponent(
        [](float x) { return Bits(SseFloat32::FracThroughInt32(x)) == Bits(PlainFracThroughInt32(x)); });
}

// x + 1e-24 for every float32 x.
TEST(Float32Ops, SumWithTinyOnEveryFloat32) {
    ExpectOnBothHalves(0x7FFFFFFFu,
                       [](float x) { return Bits(SseFloat32::SumWithTiny(x)) == Bits(PlainSumWithTiny(x)); });
}

// Whether the renderers' triangle, square and saws give WaveformValue's
// bits at x (the same code whichever Pi the build holds).
bool WaveformsAgree(float x) {
    for (std::uint8_t code : {synth::WAVE_TRIANGLE, synth::WAVE_SQUARE, synth::WAVE_SAW_UP, synth::WAVE_SAW_DOWN}) {
        if (Bits(synth::Oscillator(code, x)) != Bits(synth::WaveformValue(code, x))) return false;
    }
    return true;
}

// On every float32 in (-1, 1).
TEST(Float32Ops, WaveformsEqualOnEveryFloat32Phase) { ExpectOnBothHalves(0x3F7FFFFFu, WaveformsAgree); }

// And at the positions outside (-1, 1) that the tune6 build's phase reaches.
TEST(Float32Ops, WaveformsEqualOnEveryExponent) { ExpectOnEveryExponent(WaveformsAgree); }

}  // namespace
