// The resonant voice: formant model, per-note restart and the per-frame
// excitation, resonator, glide and level.
#include "synth/extended/resonant_voice.h"

#include <cstdint>

#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;

namespace {
// The formant model's constants, each the nearest extended value.
constexpr Extended kHighSweep = 0xCB367A0F9096BB99p-63L;    // 1.5876
constexpr Extended kHighBase = 0xC37CED916872B021p-61L;     // 6.109
constexpr Extended kCutoffScale = 0x89F06F694467381Dp-62L;  // 2.1553
constexpr Extended kHighDamping = 0x999999999999999Ap-63L;  // 1.2
constexpr Extended kLowBase = 0xB39DB22D0E560419p-61L;      // 5.613
constexpr Extended kLowSweep = 0xCCCCCCCCCCCCCCCDp-64L;     // 0.8
constexpr Extended kLowDamping = 0xC504816F0068DB8Cp-64L;   // 0.7696
constexpr Extended kQScale = 0xDD1EB851EB851EB8p-62L;       // 3.455
constexpr Extended kQOffset = kHighDamping;                 // 1.2

// Defaults held as float32: the nearest float32 of the decimal values.
constexpr float kDefaultCutoff = 0xE66666p-24f;      // 0.9
constexpr float kDefaultResonance = 0xCCCCCDp-27f;   // 0.1
constexpr float kDefaultSlideTime = 0xCCCCCDp-27f;   // 0.1 s
constexpr float kDefaultLevelRate = 0xE5206Bp-28f;   // 0.0559391193
constexpr float kDefaultSlideTarget = 0xA377EEp-30f; // 440/44100

constexpr std::int32_t kRefreshPeriod = 64;
constexpr std::int32_t kLevelApproach = 0;
constexpr std::int32_t kLevelHeld = 2;

float QFactor(float resonance) {
    return Round32(synth::Exp(kQScale * Extended(resonance) - kQOffset));
}

// Subtracting 1.0 while x > 0.5, in closed form so that a huge modulation
// value cannot stall the frame. Every subtraction is exact below 2^24; from
// 2^24 up each one steps to the next float below, so the walk ends at exactly
// 0 (as it does for an infinite x, which the loop would never finish).
float WrapDownToHalf(float x) {
    if (!(x > 0.5f)) return x;
    if (!(x < 0x1p24f)) return 0.0f;
    const float fraction = synth::Frac(x);
    return fraction > 0.5f ? Round32(Extended(fraction) - 1.0L) : fraction;
}

float Excitation(std::int32_t shape, float x) {
    const Extended ex = x;
    switch (shape) {
    case 1:
        return synth::SignBit(x) ? -0.5f : 0.5f;
    case 2:
        return Round32(synth::Sin(ex * 4.0L * synth::k::Pi) * 0.5L);
    case 3:
        return Round32((synth::Abs((ex * 2.0L - 0.5L) * 4.0L) - 1.0L) * 0.5L);
    case 4:
    case 5:
        return Round32((ex * 2.0L - 0.5L) * 2.0L * Extended(1 - 2 * (shape - 4)) * 0.5L);
    default:
        return x;
    }
}

void RefreshCoefficients(ResonantVoice *v) {
    const float w = Round32(Extended(v->lowFormantW) + Extended(v->inputGain));
    const float r = Round32(synth::Exp(-Extended(w) / Extended(v->qFactor)));
    v->coef1 = Round32(synth::Cos(2.0L * Extended(w)) * 2.0L * Extended(r));
    v->coef2 = Round32(-Extended(r) * Extended(r));
    v->inputGain = Round32((1.0L - Extended(v->coef1)) - Extended(v->coef2));
    v->refreshCount = 0;
}
}  // namespace

void ResonantVoiceFormants(ResonantVoice *v) {
    const Extended sweep = v->sweepDepth;
    const Extended cut = v->cutoff;
    const Extended open = 1.0L - Extended(v->resonance);
    // The upper and lower formant frequencies in Hz.
    const float high =
        Round32(synth::Exp(((kHighSweep * sweep + kHighBase) + kCutoffScale * cut) - open * kHighDamping));
    const float low = Round32(synth::Exp(((kLowBase - kLowSweep * sweep) + kCutoffScale * cut) - open * kLowDamping));
    const Extended rate = v->sampleRate;
    v->lowFormantW = Round32(synth::k::Pi * Extended(low) / rate);
    v->formantSpanW = Round32(synth::k::Pi * Extended(high) / rate);
    v->formantSpanW = Round32(Extended(v->formantSpanW) - Extended(v->lowFormantW));
    v->refreshCount = kRefreshPeriod;
}

void ResonantVoiceReset(ResonantVoice *v, double sampleRate) {
    synth::FillBytes(v, sizeof *v, 0);
    v->sampleRate = sampleRate;
    v->slideLength = 1;
    v->levelMode = kLevelHeld;
    v->refreshCount = kRefreshPeriod;
    v->slideTarget = kDefaultSlideTarget;
    v->cutoff = kDefaultCutoff;
    v->sweepDepth = 1.0f;
    v->resonance = kDefaultResonance;
    v->qFactor = QFactor(v->resonance);
    v->slideTime = kDefaultSlideTime;
    v->accent = 0.5f;
    v->levelRate = kDefaultLevelRate;
    v->levelTarget = 0.5f;
    ResonantVoiceFormants(v);
}

void ResonantVoiceSetCutoff(ResonantVoice *v, float x) {
    v->cutoff = x;
    ResonantVoiceFormants(v);
}

void ResonantVoiceSetResonance(ResonantVoice *v, float x) {
    v->resonance = x;
    v->qFactor = QFactor(x);
    ResonantVoiceFormants(v);
}

void ResonantVoiceSetSweepDepth(ResonantVoice *v, float x) {
    v->sweepDepth = x;
    ResonantVoiceFormants(v);
}

void ResonantVoiceStart(ResonantVoice *v) {
    v->slideStart = v->slideTarget;
    const std::int32_t n = synth::Trunc(Round32(Extended(v->sampleRate) * Extended(v->slideTime)));
    v->slideLength = n == 0 ? 1 : n;
    // Without slide the glide completes in the next frame.
    v->slidePos = v->slideOn != 0 ? 0 : v->slideLength - 1;
    v->levelMode = kLevelApproach;
    // The first refresh tunes the resonator to the upper formant.
    v->inputGain = v->formantSpanW;
    v->refreshCount = kRefreshPeriod;
    v->levelTarget = 0.5f;
    if (v->accentOn != 0) v->levelTarget = Round32(Extended(v->accent) * 0.5L + 0.5L);
}

float ResonantVoiceSample(ResonantVoice *v, float pm, float inc) {
    if (v->refreshCount >= kRefreshPeriod) RefreshCoefficients(v);

    float x = v->excitePhase;
    if (pm != 0.0f) x = WrapDownToHalf(Round32(Extended(v->excitePhase) + Extended(pm)));
    const float e = Excitation(v->shape, x);

    const float y = Round32((Extended(v->coef1) * Extended(v->out1) + Extended(v->coef2) * Extended(v->out2)) +
                            (Extended(v->inputGain) * Extended(e)) * Extended(v->level));
    v->out2 = v->out1;
    v->out1 = y;
    ++v->refreshCount;

    // slidePos stops at INT32_MAX instead of overflowing; the glide has long completed.
    if (v->slidePos < INT32_MAX) ++v->slidePos;
    const float g = Round32(Extended(v->slidePos) / Extended(v->slideLength));
    float d;
    if (g >= 1.0f) {
        v->slideTarget = inc;
        d = inc;
    } else {
        d = Round32((1.0L - Extended(g)) * Extended(v->slideStart) + Extended(g) * Extended(inc));
    }

    v->excitePhase = Round32(Extended(v->excitePhase) + Extended(d));
    if (v->excitePhase > 0.5f) v->excitePhase = Round32(Extended(v->excitePhase) - 1.0L);

    if (v->levelMode == kLevelApproach) {
        v->level = Round32((Extended(v->levelTarget) - Extended(v->level)) * Extended(v->levelRate) +
                           Extended(v->level));
    }
    return y;
}

void ResonantVoiceRelease(ResonantVoice *v) {
    if (v->cutOnRelease == 0) return;
    v->level = 0.0f;
    v->levelMode = kLevelHeld;
}

}  // namespace extended
