// The sine's shortcut against FSIN itself, on every phase position it can be
// given: all float32 values in (-1, 1), both signs, denormals and zeros.
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "synth/float32_ops.h"
#include "synth/sine.h"
#include "tests/fpu_scope.h"

namespace {

#if SYNTH_HAVE_SSE_FLOAT32
using Lanes = void (*)(const float *, const int *, int, float *);
#else
using Lanes = std::nullptr_t;
#endif

struct Variant {
    const char *name;
    float (*shortcut)(float);
    float (*fsin)(float);
    Lanes lanes;  // the two-lane form, where the build has it
};
#if SYNTH_HAVE_SSE_FLOAT32
const Variant kVariants[] = {
    {"working Pi", synth::SineAtPhase, synth::SineAtPhaseByFsin, synth::SinesAtPhases<synth::SinePi::Working>},
    {"float32 Pi", synth::SineAtPhaseFloat32Pi, synth::SineAtPhaseFloat32PiByFsin,
     synth::SinesAtPhases<synth::SinePi::Float32>},
};
#else
const Variant kVariants[] = {
    {"working Pi", synth::SineAtPhase, synth::SineAtPhaseByFsin, nullptr},
    {"float32 Pi", synth::SineAtPhaseFloat32Pi, synth::SineAtPhaseFloat32PiByFsin, nullptr},
};
#endif

struct Mismatch {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint32_t> first{0};
};

// Checks the patterns sign | 0 ... sign | 0x3F7FFFFF (0 up to the float32 just
// below 1) under the engine's control word, with the SSE unit rounding to
// nearest (as the tools leave it) and toward zero (as the renderers set it).
// A second build of this test does the double arithmetic in the x87 unit, as
// a 32-bit build without SSE2 does.
void CompareHalf(std::uint32_t sign, const Variant &variant, Mismatch *mismatch) {
    synth::EngineFpuScope scope;
    constexpr std::uint32_t kChunk = 1u << 16;
    std::vector<std::uint32_t> fsin(kChunk);
    std::vector<float> phases(kChunk), sines(kChunk);
    std::vector<int> channels(kChunk);
    auto compare = [&](std::uint32_t start) {
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            const float x = __builtin_bit_cast(float, sign | (start + i));
            if (Bits(variant.shortcut(x)) != fsin[i] && mismatch->count++ == 0) mismatch->first = sign | (start + i);
        }
#if SYNTH_HAVE_SSE_FLOAT32
        // The lanes, in pairs of neighbours and, through the channel list,
        // of phases far apart; an odd count leaves the last one alone.
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            const std::uint32_t k = i % 2 == 0 ? i / 2 : kChunk / 2 + i / 2;
            phases[i] = __builtin_bit_cast(float, sign | (start + k));
            channels[i] = int(k);
        }
        variant.lanes(phases.data(), channels.data(), 1, sines.data());
        variant.lanes(phases.data() + 1, channels.data() + 1, int(kChunk) - 1, sines.data());
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            if (Bits(sines[i]) != fsin[i] && mismatch->count++ == 0) mismatch->first = sign | (start + i);
        }
#endif
    };
    for (std::uint32_t start = 0; start < 0x3F800000u; start += kChunk) {
        for (std::uint32_t i = 0; i < kChunk; ++i) fsin[i] = Bits(variant.fsin(__builtin_bit_cast(float, sign | (start + i))));
        compare(start);
#if SYNTH_HAVE_SSE_FLOAT32
        synth::SseTowardZero towardZero;
        compare(start);
#endif
    }
}

TEST(SineAtPhase, EqualsFsinOnEveryFloat32Phase) {
    for (const Variant &variant : kVariants) {
        Mismatch mismatch;
        std::thread negative(CompareHalf, 0x80000000u, std::cref(variant), &mismatch);
        CompareHalf(0, variant, &mismatch);
        negative.join();
        EXPECT_EQ(mismatch.count, 0u) << variant.name << ": first at bits 0x" << std::hex << mismatch.first;
    }
}

TEST(SineAtPhase, EqualsFsinOutsideTheRange) {
    synth::EngineFpuScope scope;
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {1.0f, -1.0f, 1.5f, -2.75f, 0x1p23f, 0x1p24f, 3e38f, inf, -inf, std::nanf("")};
    for (const Variant &variant : kVariants) {
        for (float x : values) {
            EXPECT_EQ(Bits(variant.shortcut(x)), Bits(variant.fsin(x))) << variant.name << " at " << x;
        }
    }
}

}  // namespace
