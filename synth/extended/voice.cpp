// One channel's sample: phase modulation, oscillator, bus-driven amplitude
// stages, band-pass, filter bank and delay, then the envelope step.
// Values that are stored on the way stay in the x87 unit as their float32
// (Narrow, Store32), so nothing round-trips through other registers.
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"
#include "synth/sine.h"

namespace extended {

using synth::Extended;
using synth::Narrow;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;

static Extended Oscillator(SynthState *s, int c, float x, float pm) {
    const Extended ex = x;
    const std::uint8_t w = s->waveform[c];
    switch (w) {
    case synth::WAVE_SINE:
        return synth::SineAtPhase(x);  // Sin(x * 2 * Pi), stored
    case synth::WAVE_TRIANGLE:
        return Narrow(synth::Abs((ex - 0.5L) * 4.0L) - 1.0L);
    case synth::WAVE_SQUARE:
        return __builtin_signbit(Round32(ex - 0.5L)) ? -1.0L : 1.0L;
    case synth::WAVE_SAW_UP:
    case synth::WAVE_SAW_DOWN:
        return Narrow((ex - 0.5L) * 2.0L * Extended(7 - 2 * w));
    case synth::WAVE_NOISE:
        return synth::NoiseSample();
    case synth::WAVE_RESONANT:
        return ResonantVoiceSample(&s->voices[c], pm, s->pitchIncrement[c]);
    default:
        return 0.0L;
    }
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
            Store32(level, Extended(level) + Extended(h.attackStep[c]));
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
    Store32(level, Tiny + Extended(level));
    if (!(level >= 0.0f)) level = 0.0f;  // negative or NaN
    if (level > 1.0f) level = 1.0f;
}

// The voice step of channels first to end - 1, stage by stage: each stage
// runs over all of them before the next, so the processor has independent
// chains to overlap. The results equal those of stepping the channels one by
// one as long as no channel of the group feeds a bus slot of a later one
// (the mixer groups them so); the noise values are drawn in channel order.
void VoiceStepGroup(SynthState *s, int first, int end, float *out) {
    float *in = out;  // each channel's sample, stage after stage
    for (int c = first; c < end; ++c) {
        const float pm = Round32(Extended(s->lastOutput[c]) * Extended(s->selfMod[c]) + Extended(s->bus[0][c]));
        const float x = synth::Frac(Round32(Extended(s->phase[c]) + Extended(pm)));
        Store32(in[c], (Oscillator(s, c, x, pm) + Extended(s->bus[3][c])) - synth::Abs(s->bus[4][c]));
    }
    for (int c = first; c < end; ++c) {
        const Extended v = Narrow(((Extended(in[c]) * Extended(s->amplitude[c])) * Extended(s->velocity[c])) *
                                      Extended(s->envelopeLevel[c]) +
                                  Tiny);
        Store32(in[c], synth::Abs(s->bus[2][c]) * (v * Extended(s->bus[1][c])));
    }

    // The band-pass: two resonant one-pole-pair low-pass stages, A minus B.
    // Each pole is stored before the next line reads it.
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended a1 = f.poleA1, a2 = f.poleA2;
        Store32(f.poleA1,
                ((Extended(in[c]) - a1) + (a1 - a2) * Extended(f.feedbackA)) * Extended(f.cutoffA) + a1 + Tiny);
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended a2 = f.poleA2;
        Store32(f.poleA2, (Extended(f.poleA1) - a2) * Extended(f.cutoffA) + a2 + Tiny);
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended b1 = f.poleB1, b2 = f.poleB2;
        Store32(f.poleB1,
                ((Extended(f.poleA2) - b1) + (b1 - b2) * Extended(f.feedbackB)) * Extended(f.cutoffB) + b1 + Tiny);
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended b2 = f.poleB2;
        Store32(f.poleB2, (Extended(f.poleB1) - b2) * Extended(f.cutoffB) + b2 + Tiny);
        // Self-modulation hears the band-pass, never the stages after it.
        out[c] = s->lastOutput[c] = Round32(Extended(f.poleA2) - Extended(f.poleB2));
    }

    FilterBankDelayGroup(s, first, end, out);
    // The envelope moves after the amplitude stage has used this frame's level.
    for (int c = first; c < end; ++c) EnvelopeStep(s, c);
}

float ExtendedVoiceStep(SynthState *s, int c) {
    float out[kChannels];
    VoiceStepGroup(s, c, c + 1, out);
    return out[c];
}

void VoiceAdvanceGroup(SynthState *s, int first, int end) {
    for (int c = first; c < end; ++c) {
        // The unmodulated phase: modulation never accumulates into it.
        s->phase[c] = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
        Store32(s->pitchIncrement[c], Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]) + Tiny);
        Store32(s->amplitude[c], Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]) + Tiny);
    }
}

void ExtendedVoiceAdvance(SynthState *s, int c) { VoiceAdvanceGroup(s, c, c + 1); }

}  // namespace extended
