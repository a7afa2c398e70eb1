// The player shell shared by every program: set-up, the pump that services one
// ring buffer, and the three servicing policies. The engine is a template
// argument: SynthInit and SynthRender are found in the engine's namespace, and
// an engine whose state carries playing/playRequest gets the play controls.
#pragma once

#include <cstdint>

#include "player/ring.h"
#include "synth/engine_start.h"
#include "synth/numeric.h"

namespace player {

using synth::HasPlayControls;

template <class State>
using EngineCallback = decltype(State::eventCallback);

// The program entry of each program: never returns.
[[noreturn]] void PlayerMain();

// Engine first, then the device: the control word before the engine's first
// arithmetic, and the noise seed after SynthInit so set-up never draws noise.
template <std::int32_t Frames, class State>
void PlayerOpenEngineAndDevice(State *state, const std::uint8_t *image, std::uint32_t length) {
    synth::LoadControlWord(synth::FPU_CONTROL_WORD);
    synth::EngineStart(state, image, length);
    static_assert(Frames > 0 && Frames * std::int32_t(RING_LENGTH) <= RING_FRAMES);
    RingOpen(RingFrames, Frames);
}

template <std::int32_t Frames, class State>
void PlayerOpen(State *state, const std::uint8_t *image, std::uint32_t length) {
    PlayerOpenEngineAndDevice<Frames>(state, image, length);
    RingIndex = 0;
}

// The extended programs' set-up: the callback is stored after SynthInit, so
// SynthInit can never call it.
template <std::int32_t Frames, HasPlayControls State>
void PlayerOpen(State *state, const std::uint8_t *image, std::uint32_t length, EngineCallback<State> callback) {
    PlayerOpenEngineAndDevice<Frames>(state, image, length);
    state->eventCallback = callback;
    RingIndex = 0;
}

// Renders into the ready header at RingIndex and queues it.
template <std::int32_t Frames, class State>
void PlayerRefill(State *state) {
    SynthRender(state, RingClaimNext(), Frames);
    RingQueueNext();
}

// Services at most one buffer: false when the buffer at RingIndex is not free
// yet. An extended engine that is stopped and not asked to play is left alone,
// and so is the device.
template <std::int32_t Frames, class State>
bool PlayerPump(State *state) {
    if constexpr (HasPlayControls<State>) {
        if (state->playing == 0 && state->playRequest == 0) return true;
    }
    if (RingTestNext() != RingTest::Ready) return false;
    PlayerRefill<Frames>(state);
    return true;
}

// Where nothing can be serviced until the device hands back the header at
// RingIndex, the loops wait for it: a device layer that can wake them does so
// when it comes back, the others sleep the poll interval.
inline void PlayerWaitForNext() { WaveOutWaitForDone(&Headers[RingIndex], POLL_MILLISECONDS); }

// One turn of the drain loop: a ready buffer is refilled and the next one
// tested at once; a header the device still holds is tested again at once;
// only a buffer that is still queued sends the loop to wait.
template <std::int32_t Frames, class State>
void PlayerDrainTurn(State *state) {
    switch (RingTestNext()) {
    case RingTest::Ready:
        PlayerRefill<Frames>(state);
        break;
    case RingTest::StillPlaying:
        break;
    case RingTest::Queued:
        PlayerWaitForNext();
        break;
    }
}

// One poll of the one-buffer-per-poll loop; the pump's result does not matter.
// The next poll comes after the poll interval, or once the next header is
// back if it is still queued (its done bit clear): polls before that would
// find nothing to do.
template <std::int32_t Frames, class State>
void PlayerPollTurn(State *state) {
    PlayerPump<Frames>(state);
    if ((HeaderFlags(&Headers[RingIndex]) & HEADER_DONE) == 0) {
        PlayerWaitForNext();
    } else {
        WaveOutSleep(POLL_MILLISECONDS);
    }
}

// The extended programs start stopped and ask to play, so the first buffer
// fades in.
template <HasPlayControls State>
void PlayerRequestStart(State *state) {
    synth::EngineRequestPlay(state, synth::StartFade::In);
}

// tune3, tune4, tune5: every buffer that has come back is refilled at once.
template <std::int32_t Frames, class State>
[[noreturn]] void PlayerRunDrain(State *state, const std::uint8_t *image, std::uint32_t length) {
    PlayerOpen<Frames>(state, image, length);
    for (;;) PlayerDrainTurn<Frames>(state);
}

// tune6: at most one buffer per poll.
template <std::int32_t Frames, class State>
[[noreturn]] void PlayerRunOnePerPoll(State *state, const std::uint8_t *image, std::uint32_t length) {
    PlayerOpen<Frames>(state, image, length);
    for (;;) PlayerPollTurn<Frames>(state);
}

// tune1, tune2: one buffer per poll under the play controls, no callback.
template <std::int32_t Frames, HasPlayControls State>
[[noreturn]] void PlayerRunExtended(State *state, const std::uint8_t *image, std::uint32_t length) {
    PlayerOpen<Frames>(state, image, length, nullptr);
    PlayerRequestStart(state);
    for (;;) PlayerPollTurn<Frames>(state);
}

}  // namespace player
