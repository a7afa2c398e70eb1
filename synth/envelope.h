// The envelope's step of one frame, the same in both engine models but for
// the extended model's 1e-24 added to the level.
#pragma once

#include <cstdint>

#include "synth/codes.h"
#include "synth/song_header.h"

namespace synth {

// Whether the level takes 1e-24 on every step before the clamp.
enum class LevelTiny : std::uint8_t { No, Yes };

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
    if (!(level >= 0.0f)) level = 0.0f;  // negative or NaN
    if (level > 1.0f) level = 1.0f;
}

}  // namespace synth
