// The tick clock and the reading of each channel's due events.
#include "synth/extended/state.h"

namespace extended {

// A channel whose next entry would lie outside the image area ends there, as
// if it had read EV_END.
static bool EntryInsideImageArea(const SynthState *s, int c) {
    return s->deltaPos[c] < IMAGE_AREA_SIZE && s->eventPos[c] < IMAGE_AREA_SIZE &&
           s->argumentPos[c] < IMAGE_AREA_SIZE;
}

bool ChannelEventStep(SynthState *s, int c) {
    while (s->deltaPos[c] != NULL_POS) {
        if (!EntryInsideImageArea(s, c)) {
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
        ApplyEvent(s, c, code, argument);
    }
    const bool running = s->deltaPos[c] != NULL_POS;
    // Wraps instead of overflowing on a channel that has ended long ago.
    s->tickCounter[c] = std::int32_t(std::uint32_t(s->tickCounter[c]) + 1u);
    return running;
}

void FrameTickStep(SynthState *s, int runningCount) {
    if (s->framesLeft == 0) {
        if (runningCount == 0) SynthRestart(s);
        s->framesLeft = std::uint32_t(s->framesPerTick);
    }
    --s->framesLeft;
}

}  // namespace extended
