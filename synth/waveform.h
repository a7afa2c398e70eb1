// The oscillator's waveforms 0 to 5, which both engine models have: each
// one's float32 value at a phase position x, as the voice stores it. The
// extended model adds WAVE_RESONANT in front of these; any other code is
// silent.
#pragma once

#include <cstdint>

#include "synth/codes.h"
#include "synth/numeric.h"

namespace synth {

// The waveform's value at phase position x, stored as float32: the
// definition, in the x87 unit, that both models' reference engines read.
// pi is the build's constant (the rev1_tune6 build holds it as a float32).
// The saws are one formula, (x - 0.5) * 2 * (7 - 2 * code).
inline float WaveformValue(std::uint8_t code, float x, Extended pi = k::Pi) {
    switch (code) {
    case WAVE_SINE:
        return Round32(Sin(Extended(x) * 2.0L * pi));
    case WAVE_TRIANGLE:
        return Round32(Abs((Extended(x) - 0.5L) * 4.0L) - 1.0L);
    case WAVE_SQUARE:
        return SignBit(Round32(Extended(x) - 0.5L)) ? -1.0f : 1.0f;
    case WAVE_SAW_UP:
    case WAVE_SAW_DOWN:
        return Round32((Extended(x) - 0.5L) * 2.0L * Extended(7 - 2 * code));
    case WAVE_NOISE:
        return NoiseSample();
    default:
        return 0.0f;  // no waveform: silence
    }
}

}  // namespace synth
