// A channel's feedback delay line: a ring of past outputs read one frame
// behind the other.
#pragma once

#include <cstdint>

namespace extended {

inline constexpr std::int32_t DELAY_RING_SIZE = 131072;
// Positions keep their low 17 bits after a 32-bit two's-complement addition.
inline constexpr std::uint32_t DELAY_RING_MASK = DELAY_RING_SIZE - 1;
static_assert((DELAY_RING_SIZE & (DELAY_RING_SIZE - 1)) == 0);

struct DelayLine {
    std::uint8_t enabled;   // 0: bypassed and standing still
    std::int32_t writePos;  // where the last processed frame's output went
    std::int32_t readPos;   // advances one position per processed frame
    std::int32_t length;    // frames before modulation, any value, taken modulo the ring
    float feedback;
    float samples[DELAY_RING_SIZE];
};

}  // namespace extended
