// A group's voice step: phase modulation, oscillator, bus-driven amplitude
// stages, band-pass, filter bank and delay; then every channel's envelope
// and advance. Values that round once are formed by the SSE unit
// (SseFloat32, float32_ops.h); the rest stay in the x87 unit and keep their
// float32 there (Round32, Store32).
#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/envelope.h"
#include "synth/extended/renderer.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/oscillator_group.h"
#include "synth/sse_lanes.h"

namespace extended {

using synth::Extended;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;
using synth::SseFloat32;

// A silent channel: its amplitude stage gives 1e-24 stored as float32,
// whatever finite value the oscillator gives. The stage's product
// in * amplitude * velocity * level has a zero factor and no infinite or NaN
// one (velocity and level stay within [0, 1]; the amplitude can be anything,
// and in = (w + bus 3) - |bus 4| is finite when w and the two bus values are),
// so it is a zero, and a zero plus 1e-24 is 1e-24. The oscillator's value is
// then not needed: the voice step passes over it, but for the resonant
// voice, which keeps its own state (and whose value must be finite), and
// noise, whose draws go on in channel order. A position outside (-1, 1)
// (only NaN, here) computes in full.
// SilentBits sets bit c for each such channel c of the group (its members
// lie from first to end - 1) whose phase position x[c] lies in (-1, 1).
[[gnu::always_inline]] static inline std::uint32_t SilentBits(const SynthState *s, std::uint32_t group, int first,
                                                              int end, const float *x) {
    return synth::lanes::ZeroProductBits(first, end, s->amplitude, s->velocity, s->envelopeLevel, x, s->bus[3],
                                         s->bus[4]) &
           group;
}

// Each channel's phase modulation pm = last output * self-modulation + bus 0
// and phase position x = frac(phase + pm), for the group's channels (walk
// holds them) and perhaps others beside them: every four-channel block from
// the lowest member's to the highest's; four with a lane the lanes cannot
// settle (sse_lanes.h) take the scalar forms.
template <class Walk>
static void ModulatedPositions(const SynthState *s, Walk walk, float *pm, float *x) {
    static_assert(kChannels % 4 == 0);
    for (int c = walk.first & ~3; c < walk.end; c += 4) {
        if (__builtin_expect(synth::lanes::ModulatedPositionsFour(&s->lastOutput[c], &s->selfMod[c], &s->bus[0][c],
                                                                  &s->phase[c], &pm[c], &x[c]),
                             1)) {
            continue;
        }
        for (int k = c; k < c + 4; ++k) {
            pm[k] = SseFloat32::ProductSum(s->lastOutput[k], s->selfMod[k], s->bus[0][k]);
            x[k] = SseFloat32::FracOfSum(s->phase[k], pm[k]);
        }
    }
}

// Stage B with a zero cutoff: each pole's chain reduces to the pole plus
// 1e-24. The inner value ((A2 - b1) + (b1 - b2) * feedbackB), finite when
// A2, b1 and b2 are (the feedbacks always are: r + r / (1 - cutoffA) + 1e-24
// with r and cutoffA multiples of 1/256 below 1), times the cutoff is a
// zero; b1 plus that zero is b1 (or a zero, when b1 is one), and either plus
// 1e-24 is b1 + 1e-24 exactly: one rounding, the one SseFloat32::SumWithTiny
// gives. The same holds for b2, whose chain reads the new b1 only
// through the zero product. A cutoff of 0 is where a channel's stage B
// starts, and many channels never move it.
static bool StageBResting(const ChannelFilter &f) {
    return f.cutoffB == 0.0f && synth::IsFinite(f.poleA2) && synth::IsFinite(f.poleB1) && synth::IsFinite(f.poleB2);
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
// already). Both buses start at 1, and a channel without a sender into them
// keeps them there.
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
// Both buses start at +0, and a channel without a sender into them keeps them
// there.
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
// set of those channels (ChannelSets::settledA, empty at a run's start)
// and passes over their stage A. A silent channel's filter decays to such a
// resting point and then stays, for as long as the channel is silent.

// Between two events the cutoff stays, and so do finite poles B1 and B2
// under the shortcut: b + 1e-24 stays finite, since a rounding toward zero
// never overflows to an infinity. So ChannelSetsOf tests them once, and the
// voice step tests only A2, which is finite in every channel of a group but
// for a NaN or infinity brought in by the input; then it falls back to the
// whole test. A2 does not come back from there before the next event: from
// a NaN or infinite a2, (A1 - a2) * cutoffA + a2 is a NaN, whatever A1 and
// cutoffA are. So while every A2 of the group is finite, none has been since
// ChannelSetsOf, and the poles B1 and B2 of restingB have taken only the
// shortcut.
ChannelSets ChannelSetsOf(const SynthState *s) {
    ChannelSets sets{};
    sets.filterBank = FilterBankSetsOf(s);
    for (int c = 0; c < kChannels; ++c) {
        const ChannelFilter &f = s->filters[c];
        if (f.cutoffB == 0.0f && synth::IsFinite(f.poleB1) && synth::IsFinite(f.poleB2)) sets.restingB |= 1u << c;
    }
    sets.unitGain = UnitGainBits(s);
    sets.plainInput = PlainInputBits(s);
    return sets;
}

// The voice step of a group's channels, stage by stage: each stage runs
// over all of them before the next, so the processor has independent chains
// to overlap. The results equal those of stepping the channels one by one as
// long as no member feeds another's bus slot (the mixer groups them so); the
// noise values are drawn in channel order.
// The stages that round more than once stay in the x87 unit. Silent
// channels (above) pass over the oscillator and the amplitude stage's
// product, whose result is known, and a resting stage B (above) adds 1e-24
// to its poles without their chains. A channel of plain
// input (above) takes its oscillator's value as the input, and one of unit
// gain stores the amplitude stage's level itself.
//
// The stages walk a group's members (channel_bits.h): a group of neighbours
// counts them, any other follows the group's table of successors.
template <class Walk>
static void VoiceSampleMembers(SynthState *s, std::uint32_t bits, Walk walk, float *out, ChannelSets &sets) {
    float *in = out;  // each channel's sample, stage after stage
    float pm[kChannels], x[kChannels];
    ModulatedPositions(s, walk, pm, x);
    std::uint32_t silent = SilentBits(s, bits, walk.first, walk.end, x);
    // The oscillator of each channel that needs one, the sines put off
    // (oscillator_group.h).
    float w[kChannels];
    synth::OscillatorGroup<synth::SinePi::Working, kChannels> oscillators;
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
    const std::uint32_t plainInput = sets.plainInput;
    // The amplitude stage. A channel sounding with a plain input and a gain
    // of 1, whose level is the stage's whole result, and one silent with a
    // gain of 1, whose result is 1e-24 stored, are each taken first, by its
    // bit. A plain input's level reads w itself: the
    // copy would turn a -0 into +0 and quiet a NaN, and the level does both
    // anyway (a zero product plus 1e-24 is 1e-24 for either zero; loading a
    // float32 NaN into the x87 unit quiets it, as the sum does).
    const std::uint32_t unitGain = sets.unitGain;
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
    const std::uint32_t settled = sets.settledA & steady;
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
    sets.settledA = (sets.settledA & ~bits) | settling;
    // Stage B resting (above).
    std::uint32_t shortB = sets.restingB;
    if (!allFinite) {
        for (int c = walk.first; c < walk.end; c = walk.Next(c)) {
            if (!StageBResting(s->filters[c])) shortB &= ~(1u << c);
        }
    }
    // The resting channels' poles, then the others' chains, each set by its
    // bits, so that neither walk tests every channel. With
    // its stage B done, a channel's band-pass gives its sample: A minus B.
    // Self-modulation hears that, never the stages after it.
    const auto bandPass = [s, out](int c) {
        out[c] = s->lastOutput[c] = SseFloat32::Difference(s->filters[c].poleA2, s->filters[c].poleB2);
    };
    shortB &= bits;
    synth::EachChannel(shortB, [s, bandPass](int c) {
        ChannelFilter &f = s->filters[c];
        f.poleB1 = SseFloat32::SumWithTiny(f.poleB1);
        f.poleB2 = SseFloat32::SumWithTiny(f.poleB2);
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

    FilterBankDelayGroup(s, bits, out, sets.filterBank);
}

void VoiceSampleGroup(SynthState *s, const VoiceGroup &g, float *out, ChannelSets &sets) {
    if (g.bits == synth::GroupBits(g.first, g.end)) {
        VoiceSampleMembers(s, g.bits, synth::Neighbours{g.first, g.end}, out, sets);
    } else {
        VoiceSampleMembers(s, g.bits, synth::Successors{g.first, g.end, g.next}, out, sets);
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

// Channels first to end - 1 on to the next frame, one at a time.
static void AdvanceChannels(SynthState *s, int first, int end) {
    for (int c = first; c < end; ++c) {
        // The unmodulated phase: modulation never accumulates into it.
        s->phase[c] = SseFloat32::FracOfSum(s->phase[c], s->pitchIncrement[c]);
        s->pitchIncrement[c] = SseFloat32::ProductWithTiny(s->pitchIncrement[c], s->latchedPitchSlide[c]);
        s->amplitude[c] = SseFloat32::ProductWithTiny(s->amplitude[c], s->latchedAmplitudeDecay[c]);
    }
}

// The envelope moves after the amplitude stage has used this frame's level.
// The advance takes four channels at a time (sse_lanes.h): it treats each
// channel alike and reads only its own fields.
void VoicesOnToNextFrame(SynthState *s) {
    synth::lanes::EnvelopeStepAll<true, kChannels>(s);
    const auto frac = [](synth::lanes::Floats x, synth::lanes::Floats *slow) { return synth::lanes::Frac(x, slow); };
    const auto productWithTiny = [](synth::lanes::Floats a, synth::lanes::Floats b, synth::lanes::Floats *slow) {
        return synth::lanes::ProductWithTiny(a, b, slow);
    };
    synth::lanes::AdvanceFourAtATime<kChannels>(s, frac, productWithTiny, AdvanceChannels);
}

}  // namespace extended
