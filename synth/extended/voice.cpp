// One channel's sample: phase modulation, oscillator, bus-driven amplitude
// stages, band-pass, filter bank and delay, then the envelope step.
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;
using synth::k::Tiny;

static float Oscillator(SynthState *s, int c, float x, float pm) {
    const Extended ex = x;
    const std::uint8_t w = s->waveform[c];
    switch (w) {
    case synth::WAVE_SINE:
        return Round32(synth::Sin(ex * 2.0L * synth::k::Pi));
    case synth::WAVE_TRIANGLE:
        return Round32(synth::Abs((ex - 0.5L) * 4.0L) - 1.0L);
    case synth::WAVE_SQUARE:
        return __builtin_signbit(Round32(ex - 0.5L)) ? -1.0f : 1.0f;
    case synth::WAVE_SAW_UP:
    case synth::WAVE_SAW_DOWN:
        return Round32((ex - 0.5L) * 2.0L * Extended(7 - 2 * w));
    case synth::WAVE_NOISE:
        return synth::NoiseSample();
    case synth::WAVE_RESONANT:
        return ResonantVoiceSample(&s->voices[c], pm, s->pitchIncrement[c]);
    default:
        return 0.0f;
    }
}

// Two resonant one-pole-pair low-pass stages; A minus B is the band-pass.
static float BandPass(ChannelFilter *f, float in) {
    f->poleA1 = Round32(((Extended(in) - f->poleA1) + (Extended(f->poleA1) - f->poleA2) * Extended(f->feedbackA)) *
                            Extended(f->cutoffA) +
                        Extended(f->poleA1) + Tiny);
    f->poleA2 = Round32((Extended(f->poleA1) - f->poleA2) * Extended(f->cutoffA) + Extended(f->poleA2) + Tiny);
    f->poleB1 = Round32(((Extended(f->poleA2) - f->poleB1) + (Extended(f->poleB1) - f->poleB2) * Extended(f->feedbackB)) *
                            Extended(f->cutoffB) +
                        Extended(f->poleB1) + Tiny);
    f->poleB2 = Round32((Extended(f->poleB1) - f->poleB2) * Extended(f->cutoffB) + Extended(f->poleB2) + Tiny);
    return Round32(Extended(f->poleA2) - Extended(f->poleB2));
}

static void EnvelopeStep(SynthState *s, int c) {
    const SongHeader &h = s->image.header;
    float &level = s->envelopeLevel[c];
    std::int32_t &state = s->envelopeState[c];
    switch (state) {
    case synth::ENV_ATTACK:
        if (level >= 1.0f) {
            level = 1.0f;
            state = synth::ENV_DECAY;
        } else {
            level = Round32(Extended(level) + Extended(h.attackStep[c]));
        }
        break;
    case synth::ENV_DECAY:
        if (level > h.sustainLevel[c]) {
            level = Round32(Extended(level) + Extended(h.decayStep[c]));
        } else {
            level = h.sustainLevel[c];
            state = h.sustainHold[c] != 0 ? synth::ENV_SUSTAIN : synth::ENV_RELEASE;
        }
        break;
    case synth::ENV_RELEASE:
        if (level > 0.0f) {
            level = Round32(Extended(level) + Extended(h.releaseStep[c]));
        } else {
            state = synth::ENV_OFF;
        }
        break;
    default:
        break;
    }
    level = Round32(Tiny + Extended(level));
    if (!(level >= 0.0f)) level = 0.0f;  // negative or NaN
    if (level > 1.0f) level = 1.0f;
}

float ExtendedVoiceStep(SynthState *s, int c) {
    const float pm = Round32(Extended(s->lastOutput[c]) * Extended(s->selfMod[c]) + Extended(s->bus[0][c]));
    const float x = synth::Frac(Round32(Extended(s->phase[c]) + Extended(pm)));
    const float o = Oscillator(s, c, x, pm);

    float v = Round32((Extended(o) + Extended(s->bus[3][c])) - synth::Abs(s->bus[4][c]));
    v = Round32(((Extended(v) * Extended(s->amplitude[c])) * Extended(s->velocity[c])) *
                    Extended(s->envelopeLevel[c]) +
                Tiny);
    v = Round32(synth::Abs(s->bus[2][c]) * (Extended(v) * Extended(s->bus[1][c])));

    v = BandPass(&s->filters[c], v);
    // Self-modulation hears the band-pass, never the stages after it.
    s->lastOutput[c] = v;
    FilterBankDelayStep(s, c, &v);
    EnvelopeStep(s, c);
    return v;
}

void ExtendedVoiceAdvance(SynthState *s, int c) {
    // The unmodulated phase: modulation never accumulates into it.
    s->phase[c] = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
    s->pitchIncrement[c] = Round32(Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]) + Tiny);
    s->amplitude[c] = Round32(Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]) + Tiny);
}

}  // namespace extended
