// The envelope's step of one frame, the same in both engine models but for
// the extended model's 1e-24 added to the level.
#pragma once

#include <cstdint>

#include "synth/codes.h"
#include "synth/numeric.h"
#include "synth/song_header.h"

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

}  // namespace synth
