// Waveform 6: an excitation oscillator with its own phase and pitch glide,
// fed through a two-pole resonator tuned by a three-parameter formant model.
#pragma once

#include <cstdint>

namespace extended {

struct ResonantVoice {
    double sampleRate;
    std::int32_t slidePos;      // frames into the current glide; stops at INT32_MAX
    std::int32_t slideLength;   // glide length in frames, at least 1
    std::int32_t levelMode;     // 0: level approaches levelTarget; 2: level held
    std::int32_t refreshCount;  // 64 or more forces a coefficient refresh
    std::int32_t shape;         // excitation shape 0 to 5; others act as 0
    float slideTarget;          // increment at the end of the last completed glide
    float slideStart;           // increment at which the current glide began
    float excitePhase;          // cycles, wrapped to at most 0.5
    float cutoff;
    float sweepDepth;
    float resonance;
    float qFactor;  // resonator frequency over damping
    float slideTime;  // seconds
    float accent;
    float levelRate;
    float levelTarget;
    float coef1;
    float level;
    float coef2;
    float inputGain;     // set to formantSpanW by a start; the resonator's gain after a refresh
    float lowFormantW;   // pi * lower formant / sampleRate
    float formantSpanW;  // pi * upper formant / sampleRate - lowFormantW
    float out1;
    float out2;
    std::uint8_t accentOn;
    std::uint8_t slideOn;
    std::uint8_t cutOnRelease;
};

// Sets every field to its default and derives qFactor and the formants.
void ResonantVoiceReset(ResonantVoice *voice, double sampleRate);
// Recomputes lowFormantW and formantSpanW and forces a refresh.
void ResonantVoiceFormants(ResonantVoice *voice);
// The parameter setters take the event value a/255 as stored in the field.
void ResonantVoiceSetCutoff(ResonantVoice *voice, float x);
void ResonantVoiceSetResonance(ResonantVoice *voice, float x);
void ResonantVoiceSetSweepDepth(ResonantVoice *voice, float x);
// Per-note restart: a new glide, the level target and a due refresh.
void ResonantVoiceStart(ResonantVoice *voice);
// One frame: pm is the channel's phase modulation, inc its pitch increment.
float ResonantVoiceSample(ResonantVoice *voice, float pm, float inc);
// Silences the voice at once if cutOnRelease is set.
void ResonantVoiceRelease(ResonantVoice *voice);

}  // namespace extended
