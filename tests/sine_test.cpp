// The sine's shortcut against FSIN itself, on every phase position it can be
// given: all float32 values in (-1, 1), both signs, denormals and zeros.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "synth/float32_ops.h"
#include "synth/sine.h"
#include "tests/fpu_scope.h"

namespace {

using Lanes = void (*)(const float *, const int *, int, float *);

struct Variant {
    const char *name;
    float (*shortcut)(float);
    float (*fsin)(float);
    Lanes lanes;  // the two-lane form
};
const Variant kVariants[] = {
    {"working Pi", synth::SineAtPhase, synth::SineAtPhaseByFsin, synth::SinesAtPhases<synth::SinePi::Working>},
    {"float32 Pi", synth::SineAtPhaseFloat32Pi, synth::SineAtPhaseFloat32PiByFsin,
     synth::SinesAtPhases<synth::SinePi::Float32>},
};

struct Mismatch {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint32_t> first{0};
};

// Checks the patterns sign | 0 ... sign | 0x3F7FFFFF (0 up to the float32 just
// below 1) under the engine's control word, with the SSE unit rounding to
// nearest (as the tools leave it) and toward zero (as the renderers set it).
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
    };
    for (std::uint32_t start = 0; start < 0x3F800000u; start += kChunk) {
        for (std::uint32_t i = 0; i < kChunk; ++i) fsin[i] = Bits(variant.fsin(__builtin_bit_cast(float, sign | (start + i))));
        compare(start);
        synth::SseTowardZero towardZero;
        compare(start);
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
