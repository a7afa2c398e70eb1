// Stand-in engines for the player's servicing tests: they log their calls into
// the scripted device's log, so one sequence shows engine and device calls in
// the order the player made them. The controlled one keeps the extended
// engine's play bytes and does what the extended engine does with them at the
// end of a render.
#pragma once

#include <cstdint>

#include "player/scripted/wave_out_scripted.h"
#include "synth/numeric.h"
#include "synth/song_header.h"

namespace player_test {

// What a render did to its block, logged in the Render record's result.
enum Fade : std::uint32_t { FADE_NONE = 0, FADE_IN = 1, FADE_OUT = 2 };

// Set-up draws from the noise generator here, as a careless engine might:
// the player must seed it afterwards.
inline constexpr std::uint32_t SEED_LEFT_BY_INIT = 0xDEADBEEFu;

namespace plain {

struct SynthState {
    int renders;
};

inline void SynthInit(SynthState *state, const std::uint8_t *, std::uint32_t) {
    state->renders = 0;
    synth::NoiseSeed = SEED_LEFT_BY_INIT;
    player::scripted::Log(player::scripted::Call::Init, -1, 0, synth::ReadControlWord());
}

inline void SynthRender(SynthState *state, synth::StereoFrame *frames, std::int32_t count) {
    ++state->renders;
    player::scripted::Log(player::scripted::Call::Render, player::scripted::SlotOf(frames), FADE_NONE,
                          std::uint32_t(count));
}

}  // namespace plain

namespace controlled {

using EventCallback = void (*)(std::int32_t channel, std::uint32_t argument);

inline void CallbackLeftByInit(std::int32_t, std::uint32_t) {}

struct SynthState {
    int renders;
    std::uint8_t playing;
    std::uint8_t playRequest;
    EventCallback eventCallback;
};

inline void SynthInit(SynthState *state, const std::uint8_t *, std::uint32_t) {
    state->renders = 0;
    state->playing = 0;
    state->playRequest = 0;
    state->eventCallback = CallbackLeftByInit;
    synth::NoiseSeed = SEED_LEFT_BY_INIT;
    player::scripted::Log(player::scripted::Call::Init, -1, 0, synth::ReadControlWord());
}

inline void SynthRender(SynthState *state, synth::StereoFrame *frames, std::int32_t count) {
    ++state->renders;
    Fade fade = FADE_NONE;
    if (state->playRequest != state->playing) fade = state->playRequest ? FADE_IN : FADE_OUT;
    state->playing = state->playRequest;
    player::scripted::Log(player::scripted::Call::Render, player::scripted::SlotOf(frames), fade,
                          std::uint32_t(count));
}

}  // namespace controlled

}  // namespace player_test
