// Waveform, envelope and event codes shared by both engine models.
#pragma once

#include <cstdint>

namespace synth {

enum : std::uint8_t {
    WAVE_SINE = 0,
    WAVE_TRIANGLE = 1,
    WAVE_SQUARE = 2,
    WAVE_SAW_UP = 3,
    WAVE_SAW_DOWN = 4,
    WAVE_NOISE = 5,
    WAVE_RESONANT = 6,
};
// The waveform codes that name a waveform, 0 to WAVE_RESONANT; the compact
// model's stop before WAVE_RESONANT. Every other code is silent.
inline constexpr int WAVEFORM_COUNT = WAVE_RESONANT + 1;

enum : std::int32_t {
    ENV_OFF = 0,
    ENV_ATTACK = 1,
    ENV_DECAY = 2,
    ENV_SUSTAIN = 3,
    ENV_RELEASE = 4,
};

// Codes 0 to 127 are notes; the commands follow.
enum : std::uint8_t {
    EV_NOTE_OFF = 128,
    EV_VOLUME = 129,
    EV_TEMPO = 130,
    EV_END = 131,
    EV_BEND_DOWN = 132,
    EV_BEND_UP = 133,
    EV_PAN = 134,
    EV_CUTOFF_A = 135,
    EV_CUTOFF_B = 136,
    EV_RESONANCE_A = 137,
    EV_RESONANCE_B = 144,
    EV_PHASE = 145,
    EV_PITCH = 146,
    EV_LOOP = 147,
    // Extended model only.
    EV_SELF_MOD = 148,
    EV_FINE_TUNE = 149,
    EV_DETUNE = 150,
    EV_TAP_FILTER = 151,
    EV_WAVEFORM = 152,
    EV_COPY_CHANNEL = 153,
    EV_RES_SHAPE = 154,
    EV_RES_CUTOFF = 155,
    EV_RES_RESONANCE = 156,
    EV_RES_SWEEP_DEPTH = 157,
    EV_SLIDE_TIME = 159,
    EV_ACCENT_ON = 160,
    EV_SLIDE_ON = 161,
    EV_ACCENT = 162,
    EV_DRIVE = 163,
    EV_CLIP = 164,
    EV_DELAY_MODE = 165,
    EV_DELAY_FEEDBACK = 166,
    EV_DELAY_TICKS = 167,
    EV_DELAY_DIVIDE = 168,
    EV_RES_CUT = 169,
    EV_DELAY_MOD = 170,
    EV_TRIGGER = 171,
    EV_CALLBACK = 172,
};

// A tick of a beats per minute with 24 ticks per beat: 28224000 / (a * 256)
// frames. Tempo 0 has no length; callers keep the tempo they had.
inline constexpr std::uint32_t FramesPerTick(std::uint8_t tempo) {
    return 28224000u / (std::uint32_t(tempo) * 256u);
}

}  // namespace synth
