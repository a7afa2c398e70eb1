// Sets of channels as bits of a word, bit c for channel c; and the part of
// the quiet (compact) and silent (extended) tests that reads only a
// channel's own arrays, as such a set.
#pragma once

#include <cstdint>
#include <type_traits>

#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/song_header.h"
#include "synth/sse_lanes.h"

namespace synth {

static_assert(CHANNEL_COUNT <= 31, "channel sets are bits of a 32-bit word");

// Bit c for each channel c from first to end - 1.
inline std::uint32_t GroupBits(int first, int end) { return (~0u << first) & ~(~0u << end); }

// step(c) for each bit c of bits, from the lowest.
template <class Step>
inline void EachChannel(std::uint32_t bits, Step step) {
    for (; bits != 0; bits &= bits - 1) step(__builtin_ctz(bits));
}

// The lowest member of a non-empty set, and one past its highest.
inline int FirstOf(std::uint32_t bits) { return __builtin_ctz(bits); }
inline int EndOf(std::uint32_t bits) { return 32 - __builtin_clz(bits); }

// Bit c set where the phase position x[c] lies in (-1, 1), the channel's
// amplitude and every alsoFinite[c] are finite, and one of its amplitude,
// velocity and envelope level is a zero; for the channels of the non-empty
// set members (x[c] given for each), and perhaps others beside them: the SSE
// unit tests four at a time.
template <class Ops, class State, class... Rows>
inline std::uint32_t ZeroProductBits(const State *s, std::uint32_t members, const float *x,
                                     const Rows *...alsoFinite) {
    std::uint32_t bits = 0;
    const int first = FirstOf(members), end = EndOf(members);
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, SseFloat32>) {
        const lanes::Floats zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        for (int c = first & ~3; c < end; c += 4) {
            if ((members >> c & 0xFu) == 0) continue;
            const lanes::Floats amplitude = lanes::Load(&s->amplitude[c]);
            lanes::Floats finite = lanes::Finite(amplitude);
            ((finite = _mm_and_ps(finite, lanes::Finite(lanes::Load(&alsoFinite[c])))), ...);
            const lanes::Floats zeroFactor = _mm_or_ps(
                _mm_cmpeq_ps(amplitude, zero),
                _mm_or_ps(_mm_cmpeq_ps(lanes::Load(&s->velocity[c]), zero),
                          _mm_cmpeq_ps(lanes::Load(&s->envelopeLevel[c]), zero)));
            const lanes::Floats inRange = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), lanes::Load(&x[c])), one);
            bits |= lanes::MaskBits(_mm_and_ps(inRange, _mm_and_ps(finite, zeroFactor)), c);
        }
        return bits;
    }
#endif
    // By the bits (IsFinite, and the magnitude's bits for a zero and for
    // |x| < 1): in the x87-only build each float comparison is a load into
    // the unit, a compare and a branch. Each test is a 0 or 1 of its own,
    // combined without a branch.
    const auto magnitude = [](float v) { return __builtin_bit_cast(std::uint32_t, v) & 0x7FFFFFFFu; };
    const auto bit = [](bool test) { return std::uint32_t(test); };
    constexpr std::uint32_t kOne = 0x3F800000u;
    for (int c = first; c < end; ++c) {
        if ((members >> c & 1) == 0) continue;
        const float amplitude = s->amplitude[c];
        const std::uint32_t finite = bit(IsFinite(amplitude)) & (1u & ... & bit(IsFinite(alsoFinite[c])));
        const std::uint32_t zeroFactor = bit(magnitude(amplitude) == 0) | bit(magnitude(s->velocity[c]) == 0) |
                                         bit(magnitude(s->envelopeLevel[c]) == 0);
        bits |= (bit(magnitude(x[c]) < kOne) & finite & zeroFactor) << c;
    }
    return bits;
}

}  // namespace synth
