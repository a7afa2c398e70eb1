// Tests run engine code under the engine's control word and give the caller's back.
#pragma once

#include <gtest/gtest.h>

#include "synth/numeric.h"

class EngineFpuTest : public ::testing::Test {
private:
    synth::EngineFpuScope scope_;
};

inline std::uint32_t Bits(float f) {
    std::uint32_t u;
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}
