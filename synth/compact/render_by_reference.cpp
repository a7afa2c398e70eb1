// SynthRender where the renderer's SSE forms cannot be had (no SSE2 math):
// the reference engine's frames, which give the renderer's every bit.
#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) { reference::SynthRender(s, frames, count); }

}  // namespace compact::COMPACT_NS
