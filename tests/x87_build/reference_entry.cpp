// The x87-only build renders as the 32-bit programs do, with the reference
// engines they carry: here each engine's SynthRender is its reference's, so
// the code that renders a program as its player does links them unchanged.
#include <cstdint>

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"

void compact::rev1::SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    reference::SynthRender(state, frames, count);
}

void compact::rev1_tune6::SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    reference::SynthRender(state, frames, count);
}

void compact::rev2::SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    reference::SynthRender(state, frames, count);
}

void extended::SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    reference::SynthRender(state, frames, count);
}
