// One channel's oscillator, band-pass pair and envelope, one frame at a time.
#include "synth/codes.h"
#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;
using synth::Store32;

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
    return synth::Narrow(product);
}

static void EnvelopeStep(SynthState *s, int c) {
    const SongHeader &h = s->song.header;
    float &level = s->envelopeLevel[c];
    std::int32_t &state = s->envelopeState[c];
    switch (state) {
    case synth::ENV_ATTACK:
        if (level < 1.0f) {
            Store32(level, Extended(level) + Extended(h.attackStep[c]));
        } else {
            level = 1.0f;
            state = synth::ENV_DECAY;
        }
        break;
    case synth::ENV_DECAY:
        if (level > h.sustainLevel[c]) {
            Store32(level, Extended(level) + Extended(h.decayStep[c]));
        } else {
            level = h.sustainLevel[c];
            state = h.sustainHold[c] != 0 ? synth::ENV_SUSTAIN : synth::ENV_RELEASE;
        }
        break;
    case synth::ENV_RELEASE:
        if (level > 0.0f) {
            Store32(level, Extended(level) + Extended(h.releaseStep[c]));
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
    const Extended in = FilterInput(Extended(w) * Extended(s->amplitude[c]) * Extended(s->velocity[c]) *
                                    Extended(s->envelopeLevel[c]));
    ChannelFilter &f = s->filters[c];
    const Extended cutoffA = f.cutoffA, cutoffB = f.cutoffB;
    const Extended a1 = f.poleA1, a2 = f.poleA2, b1 = f.poleB1, b2 = f.poleB2;
    // Each pole is stored before the next line reads it.
    const Extended newA1 = Store32(f.poleA1, a1 + ((in - a1) + (a1 - a2) * Extended(f.feedbackA)) * cutoffA);
    const Extended newA2 = Store32(f.poleA2, a2 + (newA1 - a2) * cutoffA);
    const Extended newB1 = Store32(f.poleB1, b1 + ((newA2 - b1) + (b1 - b2) * Extended(f.feedbackB)) * cutoffB);
    const Extended newB2 = Store32(f.poleB2, b2 + (newB1 - b2) * cutoffB);
    const float out = Round32(newA2 - newB2);
    EnvelopeStep(s, c);
    return out;
}

void VoiceAdvance(SynthState *s, int c) {
    s->phase[c] = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
    Store32(s->pitchIncrement[c], Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]));
    Store32(s->amplitude[c], Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]));
}

}  // namespace compact::COMPACT_NS
