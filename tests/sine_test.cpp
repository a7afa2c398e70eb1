// The sine's shortcut against FSIN itself, on every phase position it can be
// given: all float32 values in (-1, 1), both signs, denormals and zeros.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "synth/sine.h"
#include "tests/fpu_scope.h"

namespace {

struct Variant {
    const char *name;
    float (*shortcut)(float);
    float (*fsin)(float);
};
const Variant kVariants[] = {
    {"working Pi", synth::SineAtPhase, synth::SineAtPhaseByFsin},
    {"float32 Pi", synth::SineAtPhaseFloat32Pi, synth::SineAtPhaseFloat32PiByFsin},
};

struct Mismatch {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint32_t> first{0};
};

// Checks the patterns sign | 0 ... sign | 0x3F7FFFFF (0 up to the float32 just
// below 1) under the engine's control word.
void CompareHalf(std::uint32_t sign, const Variant &variant, Mismatch *mismatch) {
    synth::EngineFpuScope scope;
    for (std::uint32_t magnitude = 0; magnitude < 0x3F800000u; ++magnitude) {
        const float x = __builtin_bit_cast(float, sign | magnitude);
        if (Bits(variant.shortcut(x)) != Bits(variant.fsin(x))) {
            if (mismatch->count++ == 0) mismatch->first = sign | magnitude;
        }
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
