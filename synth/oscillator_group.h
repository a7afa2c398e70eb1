// The renderers' oscillators: the waveforms of waveform.h with their
// single-rounding results formed by the SSE unit, and the sines of a group
// of channels formed side by side.
#pragma once

#include <cstdint>

#include "synth/codes.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/sine.h"

namespace synth {

// The sine waveform, Sin(x * 2 * Pi) stored, with the build's Pi.
template <SinePi kPi>
inline float SineWaveform(float x) {
    if constexpr (kPi == SinePi::Float32) return SineAtPhaseFloat32Pi(x);
    return SineAtPhase(x);
}

// WaveformValue (waveform.h) at phase position x, a float32 value, its
// single-rounding results formed by the SSE unit (float32_ops.h). The saws
// round at most once before the store (x - 0.5; the rest is exact), and so
// does the triangle while |x| is below 2^50 (x - 0.5 of a float32 value in
// (-1, 1) is exact unless |x| is below 2^-30, and then the rest is exact),
// so the SSE unit's double gives the x87 values; tests compare the two on
// every x in (-1, 1) and on every exponent. Only the rev1_tune6
// build's phase goes further: there a double would drop the 0.5 of a large
// negative x that the x87 unit keeps until the - 1, so the x87 form decides
// (and for a NaN x, which both forms pass through alike).
template <SinePi kPi = SinePi::Working>
inline float Oscillator(std::uint8_t code, float x) {
    switch (code) {
    case WAVE_SINE:
        return SineWaveform<kPi>(x);
    case WAVE_TRIANGLE: {
        const auto triangle = [x](auto wide) {
            using Wide = decltype(wide);
            return Abs((Wide(x) - Wide(0.5)) * Wide(4)) - Wide(1);
        };
        if (__builtin_expect(!(__builtin_fabsf(x) < 0x1p50f), 0)) return X87Float32::Stored(triangle);
        return SseFloat32::Stored(triangle);
    }
    case WAVE_SQUARE:
        return SignBit(SseFloat32::Difference(x, 0.5f)) ? -1.0f : 1.0f;
    case WAVE_SAW_UP:
    case WAVE_SAW_DOWN:
        return SseFloat32::Stored([x, code](auto wide) {
            using Wide = decltype(wide);
            return (Wide(x) - Wide(0.5)) * Wide(2) * Wide(7 - 2 * code);
        });
    case WAVE_NOISE:
        return NoiseSample();
    default:
        return 0.0f;
    }
}

// The oscillators of a group of channels, taken in channel order. The sines
// are put off and formed at Finish (SinesAtPhases, two at a time): a sine
// reads nothing but its phase and draws no noise, so only the order of the
// others matters.
template <SinePi kPi, int kMax>
struct OscillatorGroup {
    float sinePhase[kMax];
    int sineChannel[kMax];
    int sines = 0;

    // w[c] = the waveform's value at x, now or, for a sine, at Finish.
    [[gnu::always_inline]] inline void Take(std::uint8_t code, float x, int c, float *w) {
        if (code == WAVE_SINE) {
            sinePhase[sines] = x;
            sineChannel[sines++] = c;
            return;
        }
        w[c] = Oscillator<kPi>(code, x);
    }

    void Finish(float *w) { SinesAtPhases<kPi>(sinePhase, sineChannel, sines, w); }
};

}  // namespace synth
