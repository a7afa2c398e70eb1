// The interface for programs that embed the extended engine (a demo, a game):
// open a song, start and stop it with one-block fades, render blocks, and
// receive the song's EV_CALLBACK events. docs/extended-host.md shows its use.
//
// Everything runs on the caller's thread. Between renders the host may call
// HostStart and HostStop; the engine reads the request only at the end of a
// render. The state is about 8.5 MB: keep it in static storage (or allocate
// it once); the engine itself never allocates.
#pragma once

#include <cstdint>

#include "synth/engine_start.h"
#include "synth/extended/state.h"
#include "synth/host_fpu.h"

namespace extended {

// The block the deliverables render; a fade always spans one whole block.
inline constexpr std::int32_t HOST_BLOCK_FRAMES = 2048;

// Builds the state from a song image (at most IMAGE_AREA_SIZE bytes are
// read), reseeds the noise generator and installs the callback (or none).
// The engine is left stopped; HostStart begins playback with a fade-in.
inline void HostOpen(SynthState *state, const std::uint8_t *image, std::uint32_t length,
                     EventCallback callback) {
    synth::HostFpuScope fpu;
    synth::EngineStart(state, image, length);
    // Stored after SynthInit, so initialisation can never call it.
    state->eventCallback = callback;
}

// Asks for playback. If the engine is stopped, the next block fades in over
// its whole length; if it is playing, nothing changes.
inline void HostStart(SynthState *state) { state->playRequest = 1; }

// Starts playback at once, with no fade-in on the next block.
inline void HostStartWithoutFade(SynthState *state) {
    state->playing = 1;
    state->playRequest = 1;
}

// Asks for a stop. The next block is rendered and faded out (gain from 1
// down to one step above 0) and is the last one: after it HostNeedsRender is
// false and the song stands still until HostStart.
inline void HostStop(SynthState *state) { state->playRequest = 0; }

// Whether a block is due: false only while stopped with no start requested.
inline bool HostNeedsRender(const SynthState *state) {
    return state->playing != 0 || state->playRequest != 0;
}

// Replaces the routine that EV_CALLBACK calls with (channel, argument);
// nullptr ignores the events. The routine runs inside HostRender, in the
// middle of a frame, under the floating-point mode that HostRender was
// called with; the engine's is reloaded when it returns. It must return
// promptly, must not throw and must not render or reopen the engine; it may
// call HostStart or HostStop, which take effect at the end of that render.
inline void HostSetCallback(SynthState *state, EventCallback callback) { state->eventCallback = callback; }

// Renders count frames under the engine's floating-point mode (the caller's
// is recorded for the callback and restored afterwards) if a block is due,
// and returns whether it did.
inline bool HostRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    if (!HostNeedsRender(state) || count <= 0) return false;
    synth::HostFpuScope fpu;
    SynthRender(state, frames, count);
    return true;
}

}  // namespace extended
