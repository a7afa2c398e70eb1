// The envelope's step of one frame, the same in both engine models but for
// the extended model's 1e-24 added to the level.
#pragma once

#include <cstdint>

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

// EnvelopeStep of channels c to c + 3 in four lanes (sse_lanes.h), each lane
// as the scalar step under SseFloat32; four channels resting without the
// 1e-24 are passed over (EnvelopeStepAll).
template <LevelTiny kTiny, class State>
inline void EnvelopeStepLanes(State *s, int c) {
    const SongHeader &h = s->image.header;
    lanes::EnvelopeStep<kTiny == LevelTiny::Yes, kTiny == LevelTiny::No>(c, s->envelopeState, s->envelopeLevel,
                                                                         h.sustainLevel, h.attackStep, h.decayStep,
                                                                         h.releaseStep, h.sustainHold);
}

// EnvelopeStep of every channel, in whatever order: each channel's step
// reads and writes only its own fields and the image's.
//
// Without the 1e-24, a channel that is off or sustains keeps its level: its
// step is the clamp alone, and the clamp gives back any value it gave before
// (a level is only ever stored by this step, which ends in the clamp, or set
// to 0 by a note's start). So such channels are passed over.
template <class Ops, LevelTiny kTiny, int kChannels, class State>
inline void EnvelopeStepAll(State *s) {
    if constexpr (Ops::kFourLanes) {
        static_assert(kChannels % 4 == 0);
        for (int c = 0; c < kChannels; c += 4) EnvelopeStepLanes<kTiny>(s, c);
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        // Resting, without the 1e-24 (above).
        const std::int32_t state = s->envelopeState[c];
        if (kTiny == LevelTiny::No && (state == ENV_OFF || state == ENV_SUSTAIN)) continue;
        EnvelopeStep<Ops, kTiny>(s, c);
    }
}

}  // namespace synth
