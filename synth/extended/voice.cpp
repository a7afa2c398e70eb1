// One channel's sample: phase modulation, oscillator, bus-driven amplitude
// stages, band-pass, filter bank and delay, then the envelope step. Values
// that round once are formed by the Ops unit (float32_ops.h); the rest stay
// in the x87 unit and keep their float32 there (Round32, Store32).
#include <type_traits>

#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/envelope.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/sse_lanes.h"
#include "synth/waveform.h"

namespace extended {

using synth::Extended;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;

// A silent channel: its amplitude stage gives 1e-24 stored as float32,
// whatever finite value the oscillator gives. The stage's product
// in * amplitude * velocity * level has a zero factor and no infinite or NaN
// one (velocity and level stay within [0, 1]; the amplitude can be anything,
// and in = (w + bus 3) - |bus 4| is finite when w and the two bus values are),
// so it is a zero, and a zero plus 1e-24 is 1e-24. The oscillator's value is
// then not needed: the voice step passes over it, but for the resonant
// voice, which keeps its own state (and whose value must be finite), and
// noise, whose draws go on in channel order. A position outside (-1, 1) (only NaN, here) computes in full.
// About half of tune2's channel-frames are silent: unused channels and the
// gaps between notes, where the sines would cost most.
// SilentBits sets bit c for each such channel c of the group (walk holds
// them) whose phase position x[c] lies in (-1, 1).
template <class Ops, class Walk>
[[gnu::always_inline]] static inline std::uint32_t SilentBits(const SynthState *s, std::uint32_t group, Walk walk,
                                                              const float *x) {
    return synth::ZeroProductBits<Ops>(s, walk, x, s->bus[3], s->bus[4]) & group;
}

// Each channel's phase modulation pm = last output * self-modulation + bus 0
// and phase position x = frac(phase + pm), for the group's channels (walk
// holds them) and perhaps others beside them: the SSE unit takes every
// four-channel block from the lowest member's to the highest's; four with a
// lane it cannot settle (sse_lanes.h) take the scalar forms.
template <class Ops, class Walk>
static void ModulatedPositions(const SynthState *s, Walk walk, float *pm, float *x) {
    const auto scalar = [s, pm, x](int c) {
        Ops::ProductSumTo(&pm[c], s->lastOutput[c], s->selfMod[c], s->bus[0][c]);
        Ops::FracOfSumTo(&x[c], s->phase[c], pm[c]);
    };
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        static_assert(kChannels % 4 == 0);
        for (int c = walk.first & ~3; c < walk.end; c += 4) {
            lanes::Floats slow = _mm_setzero_ps();
            const lanes::Floats modulation = lanes::ProductSum(
                lanes::Load(&s->lastOutput[c]), lanes::Load(&s->selfMod[c]), lanes::Load(&s->bus[0][c]), &slow);
            // A NaN sum is marked by Frac.
            const lanes::Floats position = lanes::Frac(_mm_add_ps(lanes::Load(&s->phase[c]), modulation), &slow);
            if (__builtin_expect(lanes::Any(slow), 0)) {
                for (int k = c; k < c + 4; ++k) scalar(k);
                continue;
            }
            lanes::Store(&pm[c], modulation);
            lanes::Store(&x[c], position);
        }
        return;
    }
#endif
    // One channel at a time. Most have neither self-modulation nor a bus 0
    // value, and their arithmetic is passed over: with a zero selfMod and a
    // finite last output the product is a zero, and plus a bus 0 of +0 that
    // is +0 under truncation. Then x is frac(phase + 0), which is phase + 0
    // for |phase| < 1 (-0 turned +0), read off the bits.
    const auto bits = [](float v) { return __builtin_bit_cast(std::uint32_t, v); };
    for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
        const std::uint32_t phase = bits(s->phase[c]);
        if ((bits(s->selfMod[c]) & 0x7FFFFFFFu) == 0 && bits(s->bus[0][c]) == 0 && synth::IsFinite(s->lastOutput[c]) &&
            (phase & 0x7FFFFFFFu) < 0x3F800000u) {
            pm[c] = 0.0f;
            x[c] = synth::PlusZero(phase);
            continue;
        }
        scalar(c);
    }
}

// Stage B with a zero cutoff: each pole's chain reduces to the pole plus
// 1e-24. The inner value ((A2 - b1) + (b1 - b2) * feedbackB), finite when
// A2, b1 and b2 are (the feedbacks always are: r + r / (1 - cutoffA) + 1e-24
// with r and cutoffA multiples of 1/256 below 1), times the cutoff is a
// zero; b1 plus that zero is b1 (or a zero, when b1 is one), and either plus
// 1e-24 is b1 + 1e-24 exactly: one rounding, which Ops::SumWithTiny gives in
// both units. The same holds for b2, whose chain reads the new b1 only
// through the zero product. The songs leave stage B's cutoff at its initial
// 0 in most channels (77 % of tune1's channel-frames, 65 % of tune2's).
static bool StageBCutoffZero(const ChannelFilter &f) {
    return f.cutoffB == 0.0f && synth::IsFinite(f.poleA2) && synth::IsFinite(f.poleB1) && synth::IsFinite(f.poleB2);
}

// A step of exactly 1 leaves a pitch step or an amplitude as it is when that
// is a positive float32 of 2^-30 or more, finite: v * 1 + 1e-24 is v plus
// less than its last place, which truncates to v. So v stays, and so does
// the test, until the next event.
static bool Steady(float value, float step) {
    constexpr std::uint32_t kSmallest = 0x30800000u;  // 2^-30
    const std::uint32_t bits = __builtin_bit_cast(std::uint32_t, value);
    return __builtin_bit_cast(std::uint32_t, step) == 0x3F800000u && bits - kSmallest < 0x7F800000u - kSmallest;
}

// Between ticks the buses change only by the channels' sends. So a test of
// a slot's bus values made at a stretch's start holds until the next event
// while no channel's route points at that slot's buses; SlotsSentInto gives
// the slots whose bus a or bus b some route writes.
static std::uint32_t SlotsSentInto(const SynthState *s, int a, int b) {
    std::uint32_t slots = 0;
    for (int c = 0; c < kChannels; ++c) {
        const std::uint8_t route = s->image.header.route[c];
        const int bus = (route >> 4) & 7;
        if (route != ROUTE_MIX_ONLY && (bus == a || bus == b)) slots |= 1u << (route & 15);
    }
    return slots;
}

// A gain of 1: when bus 1 holds 1 and bus 2 holds 1 or -1, the amplitude
// stage's |bus 2| * (v * bus 1) is v itself, for any float32 v (a NaN or an
// infinity too: a product with 1 gives the other factor, and v is stored
// already). All channels of the songs keep both buses at their initial 1.
static std::uint32_t UnitGainBits(const SynthState *s) {
    std::uint32_t unit = 0;
    for (int c = 0; c < kChannels; ++c) {
        const std::uint32_t gain1 = __builtin_bit_cast(std::uint32_t, s->bus[1][c]);
        const std::uint32_t gain2 = __builtin_bit_cast(std::uint32_t, s->bus[2][c]) & 0x7FFFFFFFu;
        if (gain1 == 0x3F800000u && gain2 == 0x3F800000u) unit |= 1u << c;
    }
    return unit & ~SlotsSentInto(s, 1, 2);
}

// A plain input: when bus 3 holds +0 and bus 4 a zero, the input
// (w + bus 3) - |bus 4| is w + 0 - 0: w itself, but +0 for -0 (-0 + +0 is
// +0 under truncation) and the quieted NaN for a NaN. The voice step turns
// -0 into +0 and copies any other value but a NaN, which takes the sum; or,
// with a gain of 1, hands w straight to the level (VoiceSampleMembers).
// Most channels of the songs keep both buses at their initial +0.
static std::uint32_t PlainInputBits(const SynthState *s) {
    std::uint32_t plain = 0;
    for (int c = 0; c < kChannels; ++c) {
        const std::uint32_t offset = __builtin_bit_cast(std::uint32_t, s->bus[3][c]);
        const std::uint32_t cut = __builtin_bit_cast(std::uint32_t, s->bus[4][c]) & 0x7FFFFFFFu;
        if (offset == 0 && cut == 0) plain |= 1u << c;
    }
    return plain & ~SlotsSentInto(s, 3, 4);
}

// Stage A settled: the step of stage A is a function of the input, the two
// poles, the feedback and the cutoff alone. A silent channel of unit gain
// has the same input on every frame (1e-24 stored as float32), and the
// feedback and cutoff change only by events; so once such a channel's step
// leaves both poles as they were, every later step does too, while the
// channel stays silent and until the next event. The voice step keeps the
// set of those channels (ChannelStages::settledA, empty at a stretch's
// start) and passes over their stage A. A silent channel's filter decays
// to such a resting point before its envelope ends, and then stays: a
// quarter of tune1's channel-frames and half of tune2's.

// Between two events the cutoff stays, and so do finite poles B1 and B2
// under the shortcut: b + 1e-24 stays finite, since a rounding toward zero
// never overflows to an infinity. So ChannelStagesOf tests them once, and the
// voice step tests only A2, which is finite in every channel of a group but
// for a NaN or infinity brought in by the input; then it falls back to the
// whole test. A2 does not come back from there before the next event: from
// a NaN or infinite a2, (A1 - a2) * cutoffA + a2 is a NaN, whatever A1 and
// cutoffA are. So while every A2 of the group is finite, none has been since
// ChannelStagesOf, and the poles B1 and B2 of restingB have taken only the
// shortcut.
ChannelStages ChannelStagesOf(const SynthState *s) {
    ChannelStages stages{};
    for (int c = 0; c < kChannels; ++c) {
        const ChannelFilter &f = s->filters[c];
        const std::uint32_t bit = 1u << c;
        if (s->tapFilterSelect[c] != 0) stages.tapFilter |= bit;
        if (s->drive[c] != 0 || s->clip[c] != 0) stages.shaped |= bit;
        if (s->delays[c].enabled != 0) stages.delayed |= bit;
        if (f.cutoffB == 0.0f && synth::IsFinite(f.poleB1) && synth::IsFinite(f.poleB2)) stages.restingB |= bit;
        if (Steady(s->pitchIncrement[c], s->latchedPitchSlide[c])) stages.steadyPitch |= bit;
        if (Steady(s->amplitude[c], s->latchedAmplitudeDecay[c])) stages.steadyAmplitude |= bit;
    }
    stages.unitGain = UnitGainBits(s);
    stages.plainInput = PlainInputBits(s);
    return stages;
}

// The voice step of a group's channels, stage by stage: each stage runs
// over all of them before the next, so the processor has independent chains
// to overlap. The results equal those of stepping the channels one by one as
// long as no member feeds another's bus slot (the mixer groups them so); the
// noise values are drawn in channel order.
// The stages that round more than once stay in the x87 unit. With kSilent
// Skip, silent channels (above) pass over the oscillator and the amplitude
// stage's product, whose result is known, and a stage B with a zero cutoff
// (above) adds 1e-24 to its poles without their chains. A channel of plain
// input (above) takes its oscillator's value as the input, and one of unit
// gain stores the amplitude stage's level itself.
//
// The stages walk a group's members (channel_bits.h): a group of neighbours
// counts them, any other follows the group's table of successors.
template <class Ops, SilentChannels kSilent, class Walk>
static void VoiceSampleMembers(SynthState *s, std::uint32_t bits, Walk walk, float *out, ChannelStages &stages) {
    float *in = out;  // each channel's sample, stage after stage
    float pm[kChannels], x[kChannels];
    ModulatedPositions<Ops>(s, walk, pm, x);
    std::uint32_t silent = kSilent == SilentChannels::Skip ? SilentBits<Ops>(s, bits, walk, x) : 0;
    // The oscillator of each channel that needs one, the sines put off
    // (waveform.h).
    float w[kChannels];
    synth::OscillatorGroup<Ops, synth::SinePi::Working, kChannels> oscillators;
    for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
        const std::uint8_t code = s->waveform[c];
        if (code == synth::WAVE_RESONANT) {
            w[c] = ResonantVoiceSample(&s->voices[c], pm[c], s->pitchIncrement[c]);
            // The resonant voice's own value must be finite too (a NaN
            // carried in its state; under truncation nothing in it overflows
            // to infinity).
            if (!synth::IsFinite(w[c])) silent &= ~(1u << c);
        } else if ((silent >> c & 1) != 0) {
            if (code == synth::WAVE_NOISE) synth::NoiseSample();
            continue;
        } else {
            oscillators.Take(code, x[c], c, w);
        }
    }
    oscillators.Finish(w);
    const std::uint32_t plainInput = kSilent == SilentChannels::Skip ? stages.plainInput : 0;
    // The amplitude stage. Most channels are either sounding with a plain
    // input and a gain of 1, whose level is the stage's whole result, or
    // silent with a gain of 1, whose result is 1e-24 stored; each of those
    // is taken first, by its bit. A plain input's level reads w itself: the
    // copy would turn a -0 into +0 and quiet a NaN, and the level does both
    // anyway (a zero product plus 1e-24 is 1e-24 for either zero; loading a
    // float32 NaN into the x87 unit quiets it, as the sum does).
    const std::uint32_t unitGain = kSilent == SilentChannels::Skip ? stages.unitGain : 0;
    const auto level = [s](float input, int c) {
        return ((Extended(input) * Extended(s->amplitude[c])) * Extended(s->velocity[c])) *
                   Extended(s->envelopeLevel[c]) +
               Tiny;
    };
    const std::uint32_t plainUnit = ~silent & plainInput & unitGain;
    const std::uint32_t silentUnit = silent & unitGain;
    const float tinyStored = synth::Round32(Tiny);
    const Extended tinyAlone = synth::Narrow(Tiny);
    for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
        if ((plainUnit >> c & 1) != 0) {
            Store32(in[c], level(w[c], c));
            continue;
        }
        if ((silentUnit >> c & 1) != 0) {
            in[c] = tinyStored;
            continue;
        }
        // The others: each sounding channel's input (w + bus 3) - |bus 4|
        // just before its level. The gain stage |bus 2| * (v * bus 1) rounds
        // once (v * bus 1 is exact), but it stays in the x87 unit with v,
        // which comes from it: formed in the SSE unit, v would make a round
        // trip through memory into it, and the NaNs of drive and gain would
        // need checking.
        Extended v = tinyAlone;
        if ((silent >> c & 1) == 0) {
            const std::uint32_t value = __builtin_bit_cast(std::uint32_t, w[c]);
            const float input = (plainInput >> c & 1) != 0 && (value & 0x7FFFFFFFu) <= 0x7F800000u
                                    ? synth::PlusZero(value)
                                    : synth::Round32((Extended(w[c]) + Extended(s->bus[3][c])) -
                                                     synth::Abs(s->bus[4][c]));
            v = synth::Narrow(level(input, c));
        }
        if ((unitGain >> c & 1) != 0) {
            Store32(in[c], v);
            continue;
        }
        Store32(in[c], synth::Abs(Extended(s->bus[2][c])) * (v * Extended(s->bus[1][c])));
    }

    // The band-pass: two resonant one-pole-pair low-pass stages, A minus B.
    // Each pole is stored before the next line reads it. Stage A settled
    // (above) is passed over; the silent channels of unit gain that it does
    // not hold yet keep their poles' bits, to see whether they stay.
    const std::uint32_t steady = silent & unitGain;  // input 1e-24 stored
    const std::uint32_t settled = stages.settledA & steady;
    const std::uint32_t watched = steady & ~settled;
    std::uint64_t poles[kChannels];
    synth::EachChannel(watched, [s, &poles](int c) {
        __builtin_memcpy(&poles[c], &s->filters[c].poleA1, sizeof poles[c]);  // A1 and A2
    });
    for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
        if ((settled >> c & 1) != 0) continue;
        ChannelFilter &f = s->filters[c];
        const Extended a1 = f.poleA1, a2 = f.poleA2;
        Store32(f.poleA1,
                ((Extended(in[c]) - a1) + (a1 - a2) * Extended(f.feedbackA)) * Extended(f.cutoffA) + a1 + Tiny);
    }
    bool allFinite = true;  // every A2 of the group
    for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
        ChannelFilter &f = s->filters[c];
        if ((settled >> c & 1) == 0) {
            const Extended a2 = f.poleA2;
            Store32(f.poleA2, (Extended(f.poleA1) - a2) * Extended(f.cutoffA) + a2 + Tiny);
        }
        allFinite &= synth::IsFinite(f.poleA2);
    }
    std::uint32_t settling = settled;
    synth::EachChannel(watched, [s, &poles, &settling](int c) {
        std::uint64_t now;
        __builtin_memcpy(&now, &s->filters[c].poleA1, sizeof now);
        if (now == poles[c]) settling |= 1u << c;
    });
    stages.settledA = (stages.settledA & ~bits) | settling;
    // Stage B resting (above).
    std::uint32_t shortB = kSilent == SilentChannels::Skip ? stages.restingB : 0;
    if (!allFinite) {
        for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
            if (!StageBCutoffZero(s->filters[c])) shortB &= ~(1u << c);
        }
    }
    // The resting channels' poles, then the others' chains, each set by its
    // bits: most channels rest, and a walk over all would test each. With
    // its stage B done, a channel's band-pass gives its sample: A minus B.
    // Self-modulation hears that, never the stages after it.
    const auto bandPass = [s, out](int c) {
        out[c] = s->lastOutput[c] = Ops::Difference(s->filters[c].poleA2, s->filters[c].poleB2);
    };
    shortB &= bits;
    synth::EachChannel(shortB, [s, bandPass](int c) {
        ChannelFilter &f = s->filters[c];
        f.poleB1 = Ops::SumWithTiny(f.poleB1);
        f.poleB2 = Ops::SumWithTiny(f.poleB2);
        bandPass(c);
    });
    const std::uint32_t movingB = bits & ~shortB;
    synth::EachChannel(movingB, [s](int c) {
        ChannelFilter &f = s->filters[c];
        const Extended b1 = f.poleB1, b2 = f.poleB2;
        Store32(f.poleB1,
                ((Extended(f.poleA2) - b1) + (b1 - b2) * Extended(f.feedbackB)) * Extended(f.cutoffB) + b1 + Tiny);
    });
    synth::EachChannel(movingB, [s, bandPass](int c) {
        ChannelFilter &f = s->filters[c];
        const Extended b2 = f.poleB2;
        Store32(f.poleB2, (Extended(f.poleB1) - b2) * Extended(f.cutoffB) + b2 + Tiny);
        bandPass(c);
    });

    FilterBankDelayGroupWith<Ops>(s, bits, out, stages);
}

template <class Ops, SilentChannels kSilent>
void VoiceSampleGroupWith(SynthState *s, const VoiceGroup &g, float *out, ChannelStages &stages) {
    if (g.bits == synth::GroupBits(g.first, g.end)) {
        VoiceSampleMembers<Ops, kSilent>(s, g.bits, synth::Neighbours{g.first, g.end}, out, stages);
    } else {
        VoiceSampleMembers<Ops, kSilent>(s, g.bits, synth::Successors{g.first, g.end, g.next}, out, stages);
    }
}

VoiceGroup VoiceGroupOf(std::uint32_t bits) {
    VoiceGroup g{bits, synth::FirstOf(bits), synth::EndOf(bits), {}};
    int last = g.first;
    synth::EachChannel(bits & (bits - 1), [&](int c) {
        g.next[last] = std::int8_t(c);
        last = c;
    });
    g.next[last] = std::int8_t(g.end);
    return g;
}

template <class Ops, SilentChannels kSilent>
void VoiceStepGroupWith(SynthState *s, int first, int end, float *out) {
    ChannelStages stages = ChannelStagesOf(s);
    VoiceSampleGroupWith<Ops, kSilent>(s, VoiceGroupOf(synth::GroupBits(first, end)), out, stages);
    // The envelope moves after the amplitude stage has used this frame's level.
    for (int c = first; c < end; ++c) synth::EnvelopeStep<Ops, synth::LevelTiny::Yes>(s, c);
}

template <class Ops>
void EnvelopeStepAllWith(SynthState *s) {
    synth::EnvelopeStepAll<Ops, synth::LevelTiny::Yes, kChannels>(s);
}

// Channel c's advance; a steady pitch step or amplitude (ChannelStagesOf)
// is left as the product would leave it.
template <class Ops>
[[gnu::always_inline]] static inline void AdvanceChannel(SynthState *s, int c, bool steadyPitch, bool steadyAmplitude) {
    // The unmodulated phase: modulation never accumulates into it.
    Ops::FracOfSumTo(&s->phase[c], s->phase[c], s->pitchIncrement[c]);
    if (!steadyPitch) Ops::ProductWithTinyTo(&s->pitchIncrement[c], s->pitchIncrement[c], s->latchedPitchSlide[c]);
    if (!steadyAmplitude) Ops::ProductWithTinyTo(&s->amplitude[c], s->amplitude[c], s->latchedAmplitudeDecay[c]);
}

template <class Ops>
void VoiceAdvanceGroupWith(SynthState *s, int first, int end) {
    for (int c = first; c < end; ++c) AdvanceChannel<Ops>(s, c, false, false);
}

// VoiceAdvanceGroupWith of every channel. The SSE unit takes four channels
// at a time (sse_lanes.h): the advance treats each channel alike and reads
// only its own fields. The x87 unit takes one at a time and passes over the
// steady pitch steps and amplitudes (ChannelStagesOf), which most channels
// of the songs keep between their notes.
template <class Ops>
void VoiceAdvanceAllWith(SynthState *s, [[maybe_unused]] const ChannelStages &stages) {
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        const auto frac = [](lanes::Floats x, lanes::Floats *slow) { return lanes::Frac(x, slow); };
        const auto productWithTiny = [](lanes::Floats a, lanes::Floats b, lanes::Floats *slow) {
            return lanes::ProductWithTiny(a, b, slow);
        };
        const auto scalar = [](SynthState *state, int first, int end) {
            VoiceAdvanceGroupWith<Ops>(state, first, end);
        };
        lanes::AdvanceFourAtATime<kChannels>(s, frac, productWithTiny, scalar);
        return;
    }
#endif
    for (int c = 0; c < kChannels; ++c) {
        AdvanceChannel<Ops>(s, c, (stages.steadyPitch >> c & 1) != 0, (stages.steadyAmplitude >> c & 1) != 0);
    }
}

template void VoiceStepGroupWith<synth::X87Float32, SilentChannels::Skip>(SynthState *, int, int, float *);
template void VoiceSampleGroupWith<synth::X87Float32, SilentChannels::Skip>(SynthState *, const VoiceGroup &,
                                                                       float *, ChannelStages &);
template void EnvelopeStepAllWith<synth::X87Float32>(SynthState *);
template void VoiceAdvanceGroupWith<synth::X87Float32>(SynthState *, int, int);
template void VoiceAdvanceAllWith<synth::X87Float32>(SynthState *, const ChannelStages &);
#if SYNTH_HAVE_SSE_FLOAT32
template void VoiceStepGroupWith<synth::SseFloat32, SilentChannels::Skip>(SynthState *, int, int, float *);
template void VoiceSampleGroupWith<synth::SseFloat32, SilentChannels::Skip>(SynthState *, const VoiceGroup &,
                                                                       float *, ChannelStages &);
template void EnvelopeStepAllWith<synth::SseFloat32>(SynthState *);
template void VoiceAdvanceGroupWith<synth::SseFloat32>(SynthState *, int, int);
template void VoiceAdvanceAllWith<synth::SseFloat32>(SynthState *, const ChannelStages &);
#endif

float VoiceStep(SynthState *s, int c) {
    float out[kChannels];
    VoiceStepGroupWith<synth::X87Float32, SilentChannels::Compute>(s, c, c + 1, out);
    return out[c];
}

}  // namespace extended
