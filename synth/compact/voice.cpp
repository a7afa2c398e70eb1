// One channel's oscillator, band-pass pair and envelope, one frame at a time.
#include "synth/codes.h"
#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;

float OscillatorValue(std::uint8_t code, float x) {
    const Extended ex = x;
    switch (code) {
    case synth::WAVE_SINE:
        return Round32(synth::Sin(ex * 2.0L * constant::Pi));
    case synth::WAVE_TRIANGLE:
        return Round32(synth::Abs((ex - 0.5L) * 4.0L) - 1.0L);
    case synth::WAVE_SQUARE:
        return __builtin_signbit(Round32(ex - 0.5L)) ? -1.0f : 1.0f;
    case synth::WAVE_SAW_UP:
    case synth::WAVE_SAW_DOWN:
        return Round32((ex - 0.5L) * 2.0L * Extended(7 - 2 * code));
    case synth::WAVE_NOISE:
        return synth::NoiseSample();
    default:
        return 0.0f;
    }
}

// The filter input: the tune6 build keeps it at working precision.
static Extended FilterInput(Extended product) {
    if constexpr (kTune6) return product;
    return Round32(product);
}

static void EnvelopeStep(SynthState *s, int c) {
    const SongHeader &h = s->song.header;
    float &level = s->envelopeLevel[c];
    std::int32_t &state = s->envelopeState[c];
    switch (state) {
    case synth::ENV_ATTACK:
        if (level < 1.0f) {
            level = Round32(Extended(level) + Extended(h.attackStep[c]));
        } else {
            level = 1.0f;
            state = synth::ENV_DECAY;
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
    if (!(level >= 0.0f)) level = 0.0f;  // negative or NaN
    if (level > 1.0f) level = 1.0f;
}

float VoiceStep(SynthState *s, int c) {
    const float x = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->phaseInput[c])));
    const float w = OscillatorValue(s->song.header.initialWaveform[c], x);
    const Extended in = FilterInput(Extended(w) * Extended(s->amplitude[c]) *
                                    Extended(s->velocity[c]) * Extended(s->envelopeLevel[c]));
    ChannelFilter &f = s->filters[c];
    f.poleA1 = Round32(Extended(f.poleA1) +
                       ((in - Extended(f.poleA1)) + (Extended(f.poleA1) - Extended(f.poleA2)) * Extended(f.feedbackA)) *
                           Extended(f.cutoffA));
    f.poleA2 = Round32(Extended(f.poleA2) + (Extended(f.poleA1) - Extended(f.poleA2)) * Extended(f.cutoffA));
    f.poleB1 = Round32(Extended(f.poleB1) + ((Extended(f.poleA2) - Extended(f.poleB1)) +
                                             (Extended(f.poleB1) - Extended(f.poleB2)) * Extended(f.feedbackB)) *
                                                Extended(f.cutoffB));
    f.poleB2 = Round32(Extended(f.poleB2) + (Extended(f.poleB1) - Extended(f.poleB2)) * Extended(f.cutoffB));
    const float out = Round32(Extended(f.poleA2) - Extended(f.poleB2));
    EnvelopeStep(s, c);
    return out;
}

void VoiceAdvance(SynthState *s, int c) {
    s->phase[c] = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
    s->pitchIncrement[c] = Round32(Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]));
    s->amplitude[c] = Round32(Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]));
}

}  // namespace compact::COMPACT_NS
