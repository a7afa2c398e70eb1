// How every program starts its engine, and so how everything that must sound
// as a program does starts one (the tools, tests, benchmarks, soak and
// fuzzers): SynthInit with the song image, then the noise seed, so that
// set-up never draws noise. An engine with play controls (the extended one)
// is then asked to play, its first block faded in as the programs do it or
// not. The caller has loaded the engine's control word.
#pragma once

#include <cstdint>

#include "synth/numeric.h"

namespace synth {

// The extended engine's play state: what the last block ended in, what the
// host asks for, and the routine its callback events call.
template <class State>
concept HasPlayControls = requires(State *s) {
    s->playing;
    s->playRequest;
    s->eventCallback;
};

template <class State>
void EngineStart(State *state, const std::uint8_t *image, std::uint32_t length) {
    SynthInit(state, image, length);  // the engine's own, found by its state's namespace
    NoiseSeed = NOISE_SEED_AT_START;
}

enum class StartFade : std::uint8_t { None, In };

// Playback requested from a stopped engine: the next block fades in over its
// whole length. Marked as playing already, it starts at full level.
template <HasPlayControls State>
void EngineRequestPlay(State *state, StartFade fade) {
    state->playing = fade == StartFade::In ? 0 : 1;
    state->playRequest = 1;
}

}  // namespace synth
