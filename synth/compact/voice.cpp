// The renderer's voice steps between ticks: the oscillators, band-pass pairs,
// envelopes and advances of a group of channels side by side.
#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/compact/renderer.h"
#include "synth/envelope.h"
#include "synth/float32_ops.h"
#include "synth/oscillator_group.h"
#include "synth/sse_lanes.h"

namespace compact::COMPACT_NS {

// The SSE unit only: without SSE2 math the library is render_by_reference.cpp.
using synth::SseFloat32;
using synth::Extended;
using synth::Round32;
using synth::Store32;

// This build's sine takes the Pi its constants hold.
inline constexpr synth::SinePi kSinePi = kRev1Tune6 ? synth::SinePi::Float32 : synth::SinePi::Working;

// The phase's x - trunc(x) of a sum x = a + b. The rev1_tune6 build takes
// trunc(x) through a 32-bit integer: beyond its range the position is
// x + 2^31, and -0 stays -0.
static float PhaseFracOfSum(float a, float b) {
    if constexpr (kRev1Tune6) return SseFloat32::FracThroughInt32OfSum(a, b);
    return SseFloat32::FracOfSum(a, b);
}

// The phase positions frac(phase + phase input) of the channels first to
// end - 1 (and their four-channel blocks' others), into x: four lanes at a
// time, a block with a lane the lanes cannot settle by the scalar forms.
static void PhasePositions(const SynthState *s, int first, int end, float *x) {
    static_assert(kChannels % 4 == 0);
    synth::lanes::PhaseFracOfSums<kRev1Tune6>(s->phase, s->phaseInput, first, end, x, [s, x](int c) {
        x[c] = PhaseFracOfSum(s->phase[c], s->phaseInput[c]);
    });
}

// The filter input w * amplitude * velocity * level: the rev1_tune6 build keeps it
// at working precision, the others store it as float32.
static Extended FilterInput(const SynthState *s, int c, float w) {
    const Extended product =
        Extended(w) * Extended(s->amplitude[c]) * Extended(s->velocity[c]) * Extended(s->envelopeLevel[c]);
    if constexpr (kRev1Tune6) return product;
    return synth::Narrow(product);
}

static std::uint32_t Bits(float x) { return __builtin_bit_cast(std::uint32_t, x); }

// A silent channel: its band-pass rests at +0 and its filter input is a zero
// whatever finite value the oscillator gives, since a factor of it is zero
// and no other is infinite or NaN (velocity and level stay within [0, 1];
// only the amplitude can be anything). With the input +0 or -0 every pole
// stays +0: (in - 0) + (0 - 0) * feedback is +0 (the sum of two zeros of
// opposite signs is +0 under truncation, and the feedbacks and cutoffs are
// finite and not negative: a/256 and r + r / (1 - cutoffA) with
// 1 - cutoffA >= 1/256), times the cutoff +0, plus the pole +0. The
// channel's output A2 - B2 is then +0. The oscillator is still due when it
// draws noise (the draws go in channel order), or when its value might not
// be finite: a position outside (-1, 1), which only the rev1_tune6 build's
// phase reaches, or NaN.
// The test is in two parts, both sets of channels: the position and the
// input's factors (synth::lanes::ZeroProductBits, formed each frame), and
// the poles (ChannelSets::polesAtZero, kept from frame to frame: only the
// band-pass step writes a pole, so a channel's bit is cleared when its
// band-pass steps, and set again when it steps with a zero input and leaves
// its poles at +0; other channels stay as they were).
static std::uint32_t PolesAtZeroBits(const SynthState *s, std::uint32_t channels) {
    std::uint32_t bits = 0;
    synth::EachChannel(channels, [s, &bits](int c) {
        const ChannelFilter &f = s->filters[c];
        const bool atZero = (Bits(f.poleA1) | Bits(f.poleA2) | Bits(f.poleB1) | Bits(f.poleB2)) == 0;  // all +0
        bits |= std::uint32_t(atZero) << c;
    });
    return bits;
}

// Stage B resting: a zero cutoff and both poles +0, which its chains then
// keep while A2 is finite. With the cutoff a zero, the inner value ((A2 -
// b1) + (b1 - b2) * feedbackB), finite when A2 is (the feedbacks always are,
// see above), times the cutoff is a zero, and +0 plus a zero is +0 under
// truncation; the same holds for b2's chain. The band-pass is then stage A
// alone, and its output A2 - 0.
// Only events change the cutoff, so the set is taken as a run between ticks
// begins, and the voice step tests only A2; a channel whose A2 is not finite
// leaves the set for the frame. A2 does not come back from there before the
// next event: from a NaN or infinite a2, a2 + (A1 - a2) * cutoffA is a NaN,
// whatever A1 and cutoffA are. So while a channel's A2 is finite, it has
// been since the set was taken, and its stage B has rested since.
std::uint32_t StageBResting(const SynthState *s) {
    std::uint32_t bits = 0;
    for (int c = 0; c < kChannels; ++c) {
        const ChannelFilter &f = s->filters[c];
        if (f.cutoffB == 0.0f && (Bits(f.poleB1) | Bits(f.poleB2)) == 0) bits |= 1u << c;
    }
    return bits;
}

// The voice step of a group's channels at once, stage by stage: every
// stage runs over all of them before the next, so the processor has several
// independent filter chains to work on. The channels' results equal those of
// stepping them one by one: no stage reads anything another channel of the
// group writes in this frame (the caller groups channels so), and the noise
// values are drawn in channel order. The filter and the product feeding it
// keep several roundings and stay in the x87 unit. Silent channels (above)
// pass over the oscillator and the band-pass, whose results are known:
// output +0, poles left at +0; and a resting stage B (above) is passed over.
void VoiceSampleGroup(SynthState *s, std::uint32_t group, float *out, ChannelSets *sets) {
    float positions[kChannels];
    const int first = synth::FirstOf(group), end = synth::EndOf(group);
    PhasePositions(s, first, end, positions);
    const std::uint32_t zeroInputs =
        synth::lanes::ZeroProductBits(first, end, s->amplitude, s->velocity, s->envelopeLevel, positions) & group;
    const std::uint32_t silent = zeroInputs & sets->polesAtZero;
    synth::EachChannel(silent, [out](int c) { out[c] = 0.0f; });
    // The channels that sound (not silent), listed once, so that the later
    // stages pass over the silent ones without a test each. A silent channel
    // that draws noise still draws, in its turn.
    float w[kChannels];
    int sounding[kChannels];
    int count = 0;
    synth::OscillatorGroup<kSinePi, kChannels> oscillators;
    synth::EachChannel(group & ~(silent & ~sets->noise), [&](int c) {
        if ((silent >> c & 1) != 0) {
            synth::NoiseSample();
            return;
        }
        oscillators.Take(s->image.header.initialWaveform[c], positions[c], c, w);
        sounding[count++] = c;
    });
    oscillators.Finish(w);
    // Each pole is stored before the next line reads it. The filter input is
    // formed here, in the x87 unit, so that a wide one never leaves it.
    for (int i = 0; i < count; ++i) {
        const int c = sounding[i];
        ChannelFilter &f = s->filters[c];
        const Extended a1 = f.poleA1, a2 = f.poleA2;
        const Extended in = FilterInput(s, c, w[c]);
        Store32(f.poleA1, a1 + ((in - a1) + (a1 - a2) * Extended(f.feedbackA)) * Extended(f.cutoffA));
    }
    std::uint32_t restingB = sets->restingB;
    for (int i = 0; i < count; ++i) {
        const int c = sounding[i];
        ChannelFilter &f = s->filters[c];
        const Extended a2 = f.poleA2;
        Store32(f.poleA2, a2 + (Extended(f.poleA1) - a2) * Extended(f.cutoffA));
        if (__builtin_expect(!synth::IsFinite(f.poleA2), 0)) restingB &= ~(1u << c);
    }
    // A resting stage B's B2 is +0 and its A2 finite, so the output A2 - B2
    // is A2 itself (-0 - +0 is -0 under truncation too).
    int movingB[kChannels];
    int countB = 0;
    for (int i = 0; i < count; ++i) {
        const int c = sounding[i];
        ChannelFilter &f = s->filters[c];
        if ((restingB >> c & 1) != 0) {
            out[c] = f.poleA2;
            continue;
        }
        movingB[countB++] = c;
        const Extended b1 = f.poleB1, b2 = f.poleB2;
        Store32(f.poleB1, b1 + ((Extended(f.poleA2) - b1) + (b1 - b2) * Extended(f.feedbackB)) * Extended(f.cutoffB));
    }
    for (int i = 0; i < countB; ++i) {
        ChannelFilter &f = s->filters[movingB[i]];
        const Extended b2 = f.poleB2;
        Store32(f.poleB2, b2 + (Extended(f.poleB1) - b2) * Extended(f.cutoffB));
    }
    for (int i = 0; i < countB; ++i) {
        const int c = movingB[i];
        out[c] = SseFloat32::Difference(s->filters[c].poleA2, s->filters[c].poleB2);
    }
    // Of the channels filtered, only those whose input was a zero are looked
    // at: the poles of the others come to +0 seldom, and a clear bit costs
    // no more than a frame's filtering.
    const std::uint32_t filtered = group & ~silent;
    sets->polesAtZero = (sets->polesAtZero & ~filtered) | PolesAtZeroBits(s, filtered & zeroInputs);
}

ChannelSets ChannelSetsOf(const SynthState *s) {
    ChannelSets sets{StageBResting(s), PolesAtZeroBits(s, synth::GroupBits(0, kChannels)), 0};
    for (int c = 0; c < kChannels; ++c) {
        if (s->image.header.initialWaveform[c] == synth::WAVE_NOISE) sets.noise |= 1u << c;
    }
    return sets;
}

void VoiceStepGroup(SynthState *s, int first, int end, float *out) {
    ChannelSets sets = ChannelSetsOf(s);
    VoiceSampleGroup(s, synth::GroupBits(first, end), out, &sets);
    // The envelope moves after the filter input has used this frame's level.
    for (int c = first; c < end; ++c) synth::EnvelopeUpdate<synth::LevelTiny::No>(s, c);
}

void EnvelopeStepAll(SynthState *s) { synth::lanes::EnvelopeStepAll<false, kChannels>(s); }

// The advance of every channel, four at a time (sse_lanes.h): it treats each
// channel alike and reads only its own fields.
void VoiceAdvanceAll(SynthState *s) {
    const auto frac = [](auto x, auto *slow) { return synth::lanes::PhaseFrac<kRev1Tune6>(x, slow); };
    const auto product = [](auto a, auto b, auto *slow) { return synth::lanes::Product(a, b, slow); };
    const auto scalar = [](SynthState *state, int first, int end) {
        for (int c = first; c < end; ++c) {
            state->phase[c] = PhaseFracOfSum(state->phase[c], state->pitchIncrement[c]);
            state->pitchIncrement[c] = SseFloat32::Product(state->pitchIncrement[c], state->latchedPitchSlide[c]);
            state->amplitude[c] = SseFloat32::Product(state->amplitude[c], state->latchedAmplitudeDecay[c]);
        }
    };
    synth::lanes::AdvanceFourAtATime<kChannels>(s, frac, product, scalar);
}

}  // namespace compact::COMPACT_NS
