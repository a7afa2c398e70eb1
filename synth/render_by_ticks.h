// The renderers' one frame loop, the same in both models: a tick frame (one
// in which events run) is the reference engine's own frame, and the frames
// from it to the next tick are one run for the renderer's fast forms, which
// take what holds until that tick once, as the run begins.
#pragma once

#include <cstdint>

#include "synth/song_header.h"

namespace synth {

// kTickFrame(state, frame) renders a tick frame; kRun(state, frames, n) n
// frames between ticks. framesLeft counts the frames to the next tick.
template <auto kTickFrame, auto kRun, class State>
void RenderByTicks(State *s, StereoFrame *frames, std::int32_t count) {
    std::int32_t i = 0;
    while (i < count) {
        if (s->framesLeft == 0) {
            kTickFrame(s, &frames[i++]);
            continue;
        }
        const std::uint32_t untilTick = std::uint32_t(s->framesLeft);
        const std::uint32_t rest = std::uint32_t(count - i);
        const std::uint32_t run = untilTick < rest ? untilTick : rest;
        kRun(s, frames + i, run);
        i += std::int32_t(run);
    }
}

}  // namespace synth
