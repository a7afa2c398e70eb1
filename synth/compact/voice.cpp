// One channel's oscillator, band-pass pair and envelope, one frame at a time.
#include <type_traits>

#include "synth/codes.h"
#include "synth/compact/state.h"
#include "synth/sine.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;
using synth::Store32;

// The waveform's value at phase position x (a float32 value), stored as
// float32 and handed on without leaving the x87 unit.
static inline Extended Oscillator(std::uint8_t code, Extended x) {
    switch (code) {
    case synth::WAVE_SINE:
        // Sin(x * 2 * Pi), stored.
        if constexpr (kTune6) return synth::SineAtPhaseFloat32Pi(Round32(x));
        return synth::SineAtPhase(Round32(x));
    case synth::WAVE_TRIANGLE:
        return synth::Narrow(synth::Abs((x - 0.5L) * 4.0L) - 1.0L);
    case synth::WAVE_SQUARE:
        return __builtin_signbit(Round32(x - 0.5L)) ? -1.0L : 1.0L;
    case synth::WAVE_SAW_UP:
    case synth::WAVE_SAW_DOWN:
        return synth::Narrow((x - 0.5L) * 2.0L * Extended(7 - 2 * code));
    case synth::WAVE_NOISE:
        return synth::NoiseSample();
    default:
        return 0.0L;
    }
}

float OscillatorValue(std::uint8_t code, float x) { return Round32(Oscillator(code, x)); }

// The filter input: the tune6 build keeps it at working precision, the
// others store it as float32.
using FilterInput = std::conditional_t<kTune6, Extended, float>;
[[maybe_unused]] static void KeepFilterInput(float &slot, Extended value) { Store32(slot, value); }
[[maybe_unused]] static void KeepFilterInput(Extended &slot, Extended value) { slot = value; }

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

// The voice step of channels first to end - 1 at once, stage by stage: every
// stage runs over all of them before the next, so the processor has several
// independent filter chains to work on. The channels' results equal those of
// stepping them one by one: no stage reads anything another channel of the
// group writes in this frame (the caller groups channels so), and the noise
// values are drawn in channel order.
void VoiceStepGroup(SynthState *s, int first, int end, float *out) {
    FilterInput in[kChannels];
    for (int c = first; c < end; ++c) {
        const Extended x = synth::FracOfFloat(synth::Narrow(Extended(s->phase[c]) + Extended(s->phaseInput[c])));
        const Extended w = Oscillator(s->song.header.initialWaveform[c], x);
        const Extended product =
            w * Extended(s->amplitude[c]) * Extended(s->velocity[c]) * Extended(s->envelopeLevel[c]);
        KeepFilterInput(in[c], product);
    }
    // Each pole is stored before the next line reads it.
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended a1 = f.poleA1, a2 = f.poleA2;
        Store32(f.poleA1, a1 + ((Extended(in[c]) - a1) + (a1 - a2) * Extended(f.feedbackA)) * Extended(f.cutoffA));
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended a2 = f.poleA2;
        Store32(f.poleA2, a2 + (Extended(f.poleA1) - a2) * Extended(f.cutoffA));
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended b1 = f.poleB1, b2 = f.poleB2;
        Store32(f.poleB1, b1 + ((Extended(f.poleA2) - b1) + (b1 - b2) * Extended(f.feedbackB)) * Extended(f.cutoffB));
    }
    for (int c = first; c < end; ++c) {
        ChannelFilter &f = s->filters[c];
        const Extended b2 = f.poleB2;
        Store32(f.poleB2, b2 + (Extended(f.poleB1) - b2) * Extended(f.cutoffB));
        out[c] = Round32(Extended(f.poleA2) - Extended(f.poleB2));
    }
    // The envelope moves after the filter input has used this frame's level.
    for (int c = first; c < end; ++c) EnvelopeStep(s, c);
}

float VoiceStep(SynthState *s, int c) {
    float out[kChannels];
    VoiceStepGroup(s, c, c + 1, out);
    return out[c];
}

static inline void Advance(SynthState *s, int c) {
    Store32(s->phase[c], synth::FracOfFloat(synth::Narrow(Extended(s->phase[c]) + Extended(s->pitchIncrement[c]))));
    Store32(s->pitchIncrement[c], Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]));
    Store32(s->amplitude[c], Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]));
}

void VoiceAdvance(SynthState *s, int c) { Advance(s, c); }

void VoiceAdvanceGroup(SynthState *s, int first, int end) {
    for (int c = first; c < end; ++c) Advance(s, c);
}

}  // namespace compact::COMPACT_NS
