// The tick clock and the reading of each channel's due events.
#include "synth/extended/state.h"
#include "synth/stream_reader.h"

namespace extended {

bool ChannelEventStep(SynthState *s, int c) { return synth::ChannelEventStep<ApplyEvent>(s, c); }

void FrameTickStep(SynthState *s, int runningCount) { synth::FrameTickStep<SynthRestart>(s, runningCount); }

}  // namespace extended
