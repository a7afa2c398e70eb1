// The envelope's step of one frame, the same in both engine models but for
// the extended model's 1e-24 added to the level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "synth/codes.h"
#include "synth/numeric.h"
#include "synth/song_header.h"
#include "synth/sse_lanes.h"

namespace synth {

// Whether the level takes 1e-24 on every step before the clamp.
enum class LevelTiny : std::uint8_t { No, Yes };

// The envelope's step of channel c, as the reference engines take it: attack,
// decay and release move the level by the image's steps, each state ends in
// the frame after its level has crossed its target, and the level is then
// kept within [0, 1] (a NaN taken as below 0). The extended model adds 1e-24
// to the level before the clamp.
template <LevelTiny kTiny, class State>
inline void EnvelopeUpdate(State *s, int c) {
    const SongHeader &h = s->image.header;
    float &level = s->envelopeLevel[c];
    std::int32_t &state = s->envelopeState[c];
    switch (state) {
    case ENV_ATTACK:
        if (level < 1.0f) {
            level = Round32(Extended(level) + Extended(h.attackStep[c]));
        } else {
            level = 1.0f;
            state = ENV_DECAY;
        }
        break;
    case ENV_DECAY:
        if (level > h.sustainLevel[c]) {
            level = Round32(Extended(level) + Extended(h.decayStep[c]));
        } else {
            level = h.sustainLevel[c];
            state = h.sustainHold[c] != 0 ? ENV_SUSTAIN : ENV_RELEASE;
        }
        break;
    case ENV_RELEASE:
        if (level > 0.0f) {
            level = Round32(Extended(level) + Extended(h.releaseStep[c]));
        } else {
            state = ENV_OFF;
        }
        break;
    default:
        break;  // off and sustain hold their level
    }
    if constexpr (kTiny == LevelTiny::Yes) level = Round32(k::Tiny + Extended(level));
    if (!(level >= 0.0f)) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
}

// Attack, decay and release move the level by the image's steps of channel
// c; the level is then kept within [0, 1]. So it enters every step within
// [0, 1] (a note starts it at 0 or 1), never a NaN, and the attack's test
// level < 1 is the same as !(level >= 1). Ops is the unit that forms the
// single-rounding results (float32_ops.h).
template <class Ops, LevelTiny kTiny, class State>
inline void EnvelopeStep(State *s, int c) {
    const SongHeader &h = s->image.header;
    float &level = s->envelopeLevel[c];
    std::int32_t &state = s->envelopeState[c];
    switch (state) {
    case ENV_ATTACK:
        if (level < 1.0f) {
            level = Ops::Sum(level, h.attackStep[c]);
        } else {
            level = 1.0f;
            state = ENV_DECAY;
        }
        break;
    case ENV_DECAY:
        if (level > h.sustainLevel[c]) {
            level = Ops::Sum(level, h.decayStep[c]);
        } else {
            level = h.sustainLevel[c];
            state = h.sustainHold[c] != 0 ? ENV_SUSTAIN : ENV_RELEASE;
        }
        break;
    case ENV_RELEASE:
        if (level > 0.0f) {
            level = Ops::Sum(level, h.releaseStep[c]);
        } else {
            state = ENV_OFF;
        }
        break;
    default:
        break;
    }
    if constexpr (kTiny == LevelTiny::Yes) level = Ops::SumWithTiny(level);
    // The clamp by the bits, as the x87-only build would otherwise load the
    // level back into the unit for each comparison: a NaN or a value below
    // zero (but -0, which is not below it) gives 0, one above 1 gives 1.
    const std::uint32_t bits = __builtin_bit_cast(std::uint32_t, level);
    if (bits > 0x7F800000u && bits != 0x80000000u) {
        level = 0.0f;
    } else if (bits > 0x3F800000u && bits <= 0x7F800000u) {
        level = 1.0f;
    }
}

#if SYNTH_HAVE_SSE_FLOAT32
// The part of EnvelopeStepLanes (below) for four channels of which some
// state ends: the next levels, and the states that follow, stored.
template <class State>
[[gnu::noinline]] lanes::Floats EnvelopeEndLanes(State *s, int c, __m128i state, lanes::Floats level,
                                                lanes::Floats sustain, lanes::Floats step, lanes::Floats moves,
                                                lanes::Floats attack, lanes::Floats decay, lanes::Floats release) {
    const lanes::Floats one = _mm_set1_ps(1.0f);
    const lanes::Floats ended = lanes::Select(attack, one, lanes::Select(decay, sustain, level));
    const lanes::Floats next = lanes::Select(moves, _mm_add_ps(level, step), ended);
    // The state that follows an ending one: decay after attack, sustain or
    // release after decay (as the channel holds), off after release.
    std::int32_t hold;
    __builtin_memcpy(&hold, &s->image.header.sustainHold[c], sizeof hold);
    const __m128i holdBytes = _mm_cvtsi32_si128(hold);
    const __m128i zeros = _mm_setzero_si128();
    const __m128i holdWords = _mm_unpacklo_epi16(_mm_unpacklo_epi8(holdBytes, zeros), zeros);
    const __m128i notHeld = _mm_cmpeq_epi32(holdWords, zeros);
    const auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    const auto lane = [](lanes::Floats mask) { return _mm_castps_si128(mask); };
    const __m128i afterDecay = select(notHeld, _mm_set1_epi32(ENV_RELEASE), _mm_set1_epi32(ENV_SUSTAIN));
    const __m128i afterEnd =
        select(lane(attack), _mm_set1_epi32(ENV_DECAY),
               select(lane(decay), afterDecay, select(lane(release), _mm_set1_epi32(ENV_OFF), state)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&s->envelopeState[c]), select(lane(moves), state, afterEnd));
    return next;
}

// EnvelopeStep of channels c to c + 3 in the SSE unit, each lane as the
// scalar step under SseFloat32: every state's branch is formed and the
// lane's own taken. A sum is a NaN only where the image's step is one (the
// level never is), and both units pass a single NaN through alike; the
// clamp makes it 0 anyway.
// Four channels resting without the 1e-24 are passed over (EnvelopeStepAll).
template <LevelTiny kTiny, class State>
inline void EnvelopeStepLanes(State *s, int c) {
    namespace lanes = synth::lanes;
    const __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&s->envelopeState[c]));
    if constexpr (kTiny == LevelTiny::No) {
        const __m128i resting = _mm_or_si128(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_OFF)),
                                             _mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_SUSTAIN)));
        if (_mm_movemask_epi8(resting) == 0xFFFF) return;
    }
    const SongHeader &h = s->image.header;
    const lanes::Floats one = _mm_set1_ps(1.0f);
    const lanes::Floats zero = _mm_setzero_ps();
    const lanes::Floats level = lanes::Load(&s->envelopeLevel[c]);
    const lanes::Floats sustain = lanes::Load(&h.sustainLevel[c]);
    const lanes::Floats attack = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_ATTACK)));
    const lanes::Floats decay = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_DECAY)));
    const lanes::Floats release = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_RELEASE)));
    // Whether each lane's state moves its level by its step, or ends.
    const lanes::Floats moves = _mm_or_ps(_mm_or_ps(_mm_and_ps(attack, _mm_cmplt_ps(level, one)),
                                                    _mm_and_ps(decay, _mm_cmpgt_ps(level, sustain))),
                                          _mm_and_ps(release, _mm_cmpgt_ps(level, zero)));
    const lanes::Floats step =
        lanes::Select(attack, lanes::Load(&h.attackStep[c]),
                      lanes::Select(decay, lanes::Load(&h.decayStep[c]), lanes::Load(&h.releaseStep[c])));
    const lanes::Floats active = _mm_or_ps(attack, _mm_or_ps(decay, release));
    lanes::Floats next;
    if (__builtin_expect(!lanes::Any(_mm_andnot_ps(moves, active)), 1)) {
        // No state ends (the common case): every lane moves or rests.
        next = lanes::Select(moves, _mm_add_ps(level, step), level);
    } else {
        next = EnvelopeEndLanes(s, c, state, level, sustain, step, moves, attack, decay, release);
    }
    if constexpr (kTiny == LevelTiny::Yes) next = lanes::SumWithTiny(next);
    next = _mm_andnot_ps(_mm_cmpnge_ps(next, zero), next);  // negative or NaN: +0
    next = lanes::Select(_mm_cmpgt_ps(next, one), one, next);
    lanes::Store(&s->envelopeLevel[c], next);
}
#endif

// EnvelopeStep of every channel, in whatever order: each channel's step
// reads and writes only its own fields and the image's.
//
// Without the 1e-24, a channel that is off or sustains keeps its level: its
// step is the clamp alone, and the clamp gives back any value it gave before
// (a level is only ever stored by this step, which ends in the clamp, or set
// to 0 by a note's start). So such channels are passed over.
template <class Ops, LevelTiny kTiny, int kChannels, class State>
inline void EnvelopeStepAll(State *s) {
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, SseFloat32>) {
        static_assert(kChannels % 4 == 0);
        for (int c = 0; c < kChannels; c += 4) EnvelopeStepLanes<kTiny>(s, c);
        return;
    }
#endif
    for (int c = 0; c < kChannels; ++c) {
        // Resting, without the 1e-24 (above).
        const std::int32_t state = s->envelopeState[c];
        if (kTiny == LevelTiny::No && (state == ENV_OFF || state == ENV_SUSTAIN)) continue;
        EnvelopeStep<Ops, kTiny>(s, c);
    }
}

}  // namespace synth
