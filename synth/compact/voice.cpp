// One channel's oscillator, band-pass pair and envelope, one frame at a time.
#include <type_traits>

#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/compact/state.h"
#include "synth/envelope.h"
#include "synth/float32_ops.h"
#include "synth/sse_lanes.h"
#include "synth/waveform.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;
using synth::Store32;

// This build's sine takes the Pi its constants hold.
inline constexpr synth::SinePi kSinePi = kRev1Tune6 ? synth::SinePi::Float32 : synth::SinePi::Working;

template <class Ops>
float OscillatorWith(std::uint8_t code, float x) {
    return synth::Oscillator<Ops, kSinePi>(code, x);
}

float OscillatorValue(std::uint8_t code, float x) { return synth::Oscillator<synth::X87Float32, kSinePi>(code, x); }

// The phase's x - trunc(x) of a sum x = a + b, into *out. The rev1_tune6 build
// takes trunc(x) through a 32-bit integer: beyond its range the position is
// x + 2^31, and -0 stays -0.
template <class Ops>
[[gnu::always_inline]] static inline void PhaseFracOfSum(float *out, float a, float b) {
    if constexpr (kRev1Tune6) {
        Ops::FracThroughInt32OfSumTo(out, a, b);
    } else {
        Ops::FracOfSumTo(out, a, b);
    }
}

#if SYNTH_HAVE_SSE_FLOAT32
// PhaseFracOfSum's x - trunc(x) in four lanes (sse_lanes.h), marking in *slow
// the lanes that the scalar forms would send to the x87 unit: NaN sums among
// them, where the sum may have met two NaNs.
static inline synth::lanes::Floats PhaseFracLanes(synth::lanes::Floats x, synth::lanes::Floats *slow) {
    namespace lanes = synth::lanes;
    if constexpr (kRev1Tune6) {
        *slow = _mm_or_ps(*slow, lanes::NaNs(x));
        return lanes::FracThroughInt32(x);
    }
    return lanes::Frac(x, slow);
}
#endif

// The phase positions frac(phase + phase input) of the channels of span (a
// group's lowest member to its highest), into x. The SSE unit takes the
// four-channel blocks that hold them; a block with a lane it cannot settle
// takes the scalar forms. (Positions of channels beside the group are
// formed too, and not used.)
template <class Ops>
static void PhasePositions(const SynthState *s, synth::Neighbours span, float *x) {
    const auto scalar = [s, x](int c) { PhaseFracOfSum<Ops>(&x[c], s->phase[c], s->phaseInput[c]); };
    const int first = span.first, end = span.end;
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        static_assert(kChannels % 4 == 0);
        for (int c = first & ~3; c < end; c += 4) {
            lanes::Floats slow = _mm_setzero_ps();
            const lanes::Floats sum = _mm_add_ps(lanes::Load(&s->phase[c]), lanes::Load(&s->phaseInput[c]));
            const lanes::Floats position = PhaseFracLanes(sum, &slow);
            if (__builtin_expect(lanes::Any(slow), 0)) {
                for (int k = c; k < c + 4; ++k) scalar(k);
                continue;
            }
            lanes::Store(&x[c], position);
        }
        return;
    }
#endif
    for (int c = first; c < end; ++c) scalar(c);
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

// A quiet channel: its band-pass rests at +0 and its filter input is a zero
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
// About half of a song's channel-frames are quiet: unused channels, and
// channels between a note's end and the next note.
// The test is in two parts, both sets of channels: the position and the
// input's factors (synth::ZeroProductBits, formed each frame), and the poles
// (VoiceSets::polesAtZero, kept from frame to frame: only the band-pass
// step writes a pole, so a channel's bit is cleared when its band-pass
// steps, and set again when it steps with a zero input and leaves its poles
// at +0; other channels stay as they were).
static std::uint32_t PolesAtZeroBits(const SynthState *s, std::uint32_t channels) {
    std::uint32_t bits = 0;
    synth::EachChannel(channels, [s, &bits](int c) {
        const ChannelFilter &f = s->filters[c];
        const bool atZero = (Bits(f.poleA1) | Bits(f.poleA2) | Bits(f.poleB1) | Bits(f.poleB2)) == 0;  // all +0
        bits |= std::uint32_t(atZero) << c;
    });
    return bits;
}

// Stage B at rest: a zero cutoff and both poles +0, which its chains then
// keep. With the cutoff a zero, the inner value ((A2 - b1) + (b1 - b2) *
// feedbackB), finite when A2 is (the feedbacks always are, see above),
// times the cutoff is a zero, and +0 plus a zero is +0 under truncation; the
// same holds for b2's chain. The songs leave stage B's cutoff at its initial
// 0 in most channels (all of tune3's and tune4's): there the band-pass is
// stage A alone, and its output A2 - 0.
static bool StageBAtRest(const ChannelFilter &f) {
    const bool polesAtPlusZero = (Bits(f.poleB1) | Bits(f.poleB2)) == 0;
    return f.cutoffB == 0.0f && polesAtPlusZero && synth::IsFinite(f.poleA2);
}

// Only events change the cutoff and set the poles, so StageBRestingBits
// tests them once, and the voice step tests only A2, which is finite in every
// channel of a group but for a NaN or infinity brought in by the input; then
// it falls back to the whole test. A2 does not come back from there before
// the next event: from a NaN or infinite a2, a2 + (A1 - a2) * cutoffA is a
// NaN, whatever A1 and cutoffA are. So while every A2 of the group is finite,
// none has been since StageBRestingBits, and stage B of its channels has
// rested since.
std::uint32_t StageBRestingBits(const SynthState *s) {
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
// keep several roundings and stay in the x87 unit. With kQuiet Skip, quiet
// channels (above) pass over the oscillator and the band-pass, whose results
// are known: output +0, poles left at +0; and a stage B at rest (above) is
// passed over.
template <class Ops, QuietChannels kQuiet>
void VoiceSampleGroupWith(SynthState *s, std::uint32_t group, float *out, VoiceSets *sets) {
    float positions[kChannels];
    const synth::Neighbours span{synth::FirstOf(group), synth::EndOf(group)};
    PhasePositions<Ops>(s, span, positions);
    const std::uint32_t zeroInputs =
        kQuiet == QuietChannels::Skip ? synth::ZeroProductBits<Ops>(s, span, positions) & group : 0;
    const std::uint32_t quiet = zeroInputs & sets->polesAtZero;
    synth::EachChannel(quiet & ~sets->zeroOut, [out](int c) { out[c] = 0.0f; });
    sets->zeroOut = (sets->zeroOut & ~group) | quiet;
    // The channels that sound (not quiet), listed once, so that the later
    // stages pass over the quiet ones without a test each. A quiet channel
    // that draws noise still draws, in its turn.
    float w[kChannels];
    int sounding[kChannels];
    int count = 0;
    synth::OscillatorGroup<Ops, kSinePi, kChannels> oscillators;
    synth::EachChannel(group & ~(quiet & ~sets->noise), [&](int c) {
        if ((quiet >> c & 1) != 0) {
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
    bool allFinite = true;  // every A2 of those
    for (int i = 0; i < count; ++i) {
        ChannelFilter &f = s->filters[sounding[i]];
        const Extended a2 = f.poleA2;
        Store32(f.poleA2, a2 + (Extended(f.poleA1) - a2) * Extended(f.cutoffA));
        allFinite &= synth::IsFinite(f.poleA2);
    }
    // Of those, the ones whose stage B is not at rest.
    std::uint32_t restingB = kQuiet == QuietChannels::Skip ? sets->restingB : 0;
    if (!allFinite) {
        for (int i = 0; i < count; ++i) {
            if (!StageBAtRest(s->filters[sounding[i]])) restingB &= ~(1u << sounding[i]);
        }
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
        out[c] = Ops::Difference(s->filters[c].poleA2, s->filters[c].poleB2);
    }
    // Of the channels filtered, only those whose input was a zero are looked
    // at: the poles of the others come to +0 seldom, and a clear bit costs
    // no more than a frame's filtering.
    const std::uint32_t filtered = group & ~quiet;
    sets->polesAtZero = (sets->polesAtZero & ~filtered) | PolesAtZeroBits(s, filtered & zeroInputs);
}

VoiceSets VoiceSetsOf(const SynthState *s) {
    VoiceSets sets{StageBRestingBits(s), PolesAtZeroBits(s, synth::GroupBits(0, kChannels)), 0, 0};
    for (int c = 0; c < kChannels; ++c) {
        if (s->image.header.initialWaveform[c] == synth::WAVE_NOISE) sets.noise |= 1u << c;
    }
    return sets;
}

template <class Ops, QuietChannels kQuiet>
void VoiceStepGroupWith(SynthState *s, int first, int end, float *out) {
    VoiceSets sets = VoiceSetsOf(s);
    VoiceSampleGroupWith<Ops, kQuiet>(s, synth::GroupBits(first, end), out, &sets);
    // The envelope moves after the filter input has used this frame's level.
    for (int c = first; c < end; ++c) synth::EnvelopeStep<Ops, synth::LevelTiny::No>(s, c);
}

template <class Ops>
void EnvelopeStepAllWith(SynthState *s) {
    synth::EnvelopeStepAll<Ops, synth::LevelTiny::No, kChannels>(s);
}

template <class Ops>
void VoiceAdvanceGroupWith(SynthState *s, int first, int end) {
    for (int c = first; c < end; ++c) {
        PhaseFracOfSum<Ops>(&s->phase[c], s->phase[c], s->pitchIncrement[c]);
        Ops::ProductTo(&s->pitchIncrement[c], s->pitchIncrement[c], s->latchedPitchSlide[c]);
        Ops::ProductTo(&s->amplitude[c], s->amplitude[c], s->latchedAmplitudeDecay[c]);
    }
}

// VoiceAdvanceGroupWith of every channel. The SSE unit takes four channels
// at a time (sse_lanes.h): the advance treats each channel alike and reads
// only its own fields.
template <class Ops>
void VoiceAdvanceAllWith(SynthState *s) {
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        const auto frac = [](lanes::Floats x, lanes::Floats *slow) { return PhaseFracLanes(x, slow); };
        const auto product = [](lanes::Floats a, lanes::Floats b, lanes::Floats *slow) {
            return lanes::Product(a, b, slow);
        };
        const auto scalar = [](SynthState *state, int first, int end) {
            VoiceAdvanceGroupWith<Ops>(state, first, end);
        };
        lanes::AdvanceFourAtATime<kChannels>(s, frac, product, scalar);
        return;
    }
#endif
    VoiceAdvanceGroupWith<Ops>(s, 0, kChannels);
}

template float OscillatorWith<synth::X87Float32>(std::uint8_t, float);
template void VoiceStepGroupWith<synth::X87Float32, QuietChannels::Skip>(SynthState *, int, int, float *);
template void VoiceSampleGroupWith<synth::X87Float32, QuietChannels::Skip>(SynthState *, std::uint32_t, float *,
                                                                     VoiceSets *);
template void EnvelopeStepAllWith<synth::X87Float32>(SynthState *);
template void VoiceAdvanceGroupWith<synth::X87Float32>(SynthState *, int, int);
template void VoiceAdvanceAllWith<synth::X87Float32>(SynthState *);
#if SYNTH_HAVE_SSE_FLOAT32
template float OscillatorWith<synth::SseFloat32>(std::uint8_t, float);
template void VoiceStepGroupWith<synth::SseFloat32, QuietChannels::Skip>(SynthState *, int, int, float *);
template void VoiceSampleGroupWith<synth::SseFloat32, QuietChannels::Skip>(SynthState *, std::uint32_t, float *,
                                                                     VoiceSets *);
template void EnvelopeStepAllWith<synth::SseFloat32>(SynthState *);
template void VoiceAdvanceGroupWith<synth::SseFloat32>(SynthState *, int, int);
template void VoiceAdvanceAllWith<synth::SseFloat32>(SynthState *);
#endif

}  // namespace compact::COMPACT_NS
