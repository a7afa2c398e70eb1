// The sequencer's reading of a channel's three streams, its rewind to the
// loop points and its tick clock, the same in both engine models. A model's
// state holds the image copy `image.bytes` the streams lie in; per channel
// the positions deltaPos, eventPos and argumentPos (StreamPos), their loop
// points deltaLoop, eventLoop and argumentLoop where the model has them, and
// tickCounter (int32); and framesPerTick and framesLeft (32 bits each).
#pragma once

#include <cstdint>

#include "synth/song_header.h"

namespace synth {

// A stream position is a byte index into the image copy; 0 (inside the
// header, never a stream) is the null position of a channel that has ended.
using StreamPos = std::uint32_t;
inline constexpr StreamPos NULL_POS = 0;

// The sequencer step of channel c at a tick: every entry that is due (its
// delta at most the ticks since the channel's last entry) is read, the three
// positions move past it and kApplyEvent(state, c, code, argument) applies
// it, in stream order; then the tick is counted. Returns whether the channel
// still runs. A channel whose next entry would lie outside the image copy
// ends there, as if it had read EV_END.
template <auto kApplyEvent, class State>
bool ChannelEventStep(State *s, int c) {
    constexpr std::uint32_t kArea = sizeof s->image.bytes;
    while (s->deltaPos[c] != NULL_POS) {
        if (!(s->deltaPos[c] < kArea && s->eventPos[c] < kArea && s->argumentPos[c] < kArea)) {
            s->deltaPos[c] = NULL_POS;
            break;
        }
        if (std::int32_t(s->image.bytes[s->deltaPos[c]]) > s->tickCounter[c]) break;
        s->tickCounter[c] = 0;
        const std::uint8_t code = s->image.bytes[s->eventPos[c]];
        const std::uint8_t argument = s->image.bytes[s->argumentPos[c]];
        ++s->deltaPos[c];
        ++s->eventPos[c];
        ++s->argumentPos[c];
        kApplyEvent(s, c, code, argument);
    }
    const bool running = s->deltaPos[c] != NULL_POS;
    // Wraps instead of overflowing on a channel that has ended long ago.
    s->tickCounter[c] = std::int32_t(std::uint32_t(s->tickCounter[c]) + 1u);
    return running;
}

// Every channel back to its loop positions (deltaLoop, eventLoop,
// argumentLoop), its tick count at 0: the restart of a model with loop
// points.
template <class State>
void RestartAtLoopPoints(State *s) {
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        s->deltaPos[c] = s->deltaLoop[c];
        s->eventPos[c] = s->eventLoop[c];
        s->argumentPos[c] = s->argumentLoop[c];
        s->tickCounter[c] = 0;
    }
}

// The tick clock at the end of every frame: after a tick frame in which no
// channel ran, kRestart(state) starts the song again; then the countdown to
// the next tick moves on. framesLeft wraps when decremented from 0 (a model
// may hold it signed or unsigned: the bits are the same).
template <auto kRestart, class State>
void FrameTickStep(State *s, int runningCount) {
    using Count = decltype(s->framesLeft);
    if (s->framesLeft == 0) {
        if (runningCount == 0) kRestart(s);
        s->framesLeft = Count(s->framesPerTick);
    }
    s->framesLeft = Count(std::uint32_t(s->framesLeft) - 1u);
}

}  // namespace synth
