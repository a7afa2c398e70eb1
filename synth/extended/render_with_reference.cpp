// SynthRender where the compiler does its float math in the x87 unit only:
// the renderer needs the SSE unit, and the reference gives the same bits.
#include "synth/extended/state.h"

namespace extended {

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) { reference::SynthRender(s, frames, count); }

}  // namespace extended
