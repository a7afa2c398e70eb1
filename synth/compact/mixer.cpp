// The frame loop: sequencer, voices, phase routing, panned mix, residue and
// the master scale of 1/8.
#include <type_traits>

#include "synth/channel_bits.h"
#include "synth/compact/state.h"
#include "synth/float32_ops.h"
#include "synth/sse_lanes.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;
using synth::Store32;

// Adds the channel's output, times its send, into its target's phase input.
template <class Ops>
static void Route(SynthState *s, int c, float out) {
    const SongHeader &h = s->image.header;
    const int target = h.route[c] & 0x7F;
    if (target >= kChannels) return;
    // The first writer of a frame clears what the previous frame left.
    if (s->routeFresh[target] != 0) {
        s->phaseInput[target] = 0.0f;
        s->routeFresh[target] = 0;
    }
    Ops::ProductSumTo(&s->phaseInput[target], out, h.busSend[c], s->phaseInput[target]);
}

// The channel's panned contribution to the two sums, kept as lastLeft and
// lastRight for the residue. The panned value out * mixLevel is stored, but
// the rev1_tune6 build keeps it at working precision (it is exact there: a product
// of two float32 values). 1 - p is exact too, so each side rounds once.
template <class Ops>
static void Pan(SynthState *s, int c, float out, float p) {
    const float mix = s->image.header.mixLevel[c];
    if constexpr (kRev1Tune6) {
        // out and mix can both be NaNs.
        Ops::StoredCheckedTo(&s->lastLeft[c], [=](auto wide) {
            using Wide = decltype(wide);
            return Wide(out) * Wide(mix) * Wide(p);
        });
        Ops::StoredCheckedTo(&s->lastRight[c], [=](auto wide) {
            using Wide = decltype(wide);
            return (Wide(1) - Wide(p)) * (Wide(out) * Wide(mix));
        });
    } else {
        const float v = Ops::Product(out, mix);
        Ops::ProductTo(&s->lastLeft[c], v, p);
        Ops::StoredTo(&s->lastRight[c], [=](auto wide) {
            using Wide = decltype(wide);
            return (Wide(1) - Wide(p)) * Wide(v);
        });
    }
}

// Pan of every heard channel (heard[c] all ones; none others'), out[c] and
// panGain[c] being its output and left gain. The SSE unit takes four
// channels at a time (sse_lanes.h); a NaN among the products sends the four
// to Pan's own forms.
template <class Ops>
static void PanHeard(SynthState *s, const float *out, const float *panGain, const std::uint32_t *heard) {
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        for (int c = 0; c < kChannels; c += 4) {
            const lanes::Floats mask = lanes::LoadMask(&heard[c]);
            if (!lanes::Any(mask)) continue;
            const lanes::Floats p = lanes::Load(&panGain[c]);
            const lanes::Floats mix = lanes::Load(&s->image.header.mixLevel[c]);
            const lanes::Floats x = lanes::Load(&out[c]);
            lanes::Floats left, right;
            if constexpr (kRev1Tune6) {
                const lanes::Wide v = lanes::Widen(x) * lanes::Widen(mix);
                left = lanes::Narrow(v * lanes::Widen(p));
                right = lanes::Narrow((lanes::One() - lanes::Widen(p)) * v);
            } else {
                const lanes::Floats v = _mm_mul_ps(x, mix);
                left = _mm_mul_ps(v, p);
                right = lanes::Narrow((lanes::One() - lanes::Widen(p)) * lanes::Widen(v));
            }
            if (__builtin_expect(lanes::Any(_mm_and_ps(mask, _mm_or_ps(lanes::NaNs(left), lanes::NaNs(right)))), 0)) {
                for (int k = c; k < c + 4; ++k) {
                    if (heard[k] != 0) Pan<Ops>(s, k, out[k], panGain[k]);
                }
                continue;
            }
            lanes::Store(&s->lastLeft[c], lanes::Select(mask, left, lanes::Load(&s->lastLeft[c])));
            lanes::Store(&s->lastRight[c], lanes::Select(mask, right, lanes::Load(&s->lastRight[c])));
        }
        return;
    }
#endif
    for (int c = 0; c < kChannels; ++c) {
        if (heard[c] != 0) Pan<Ops>(s, c, out[c], panGain[c]);
    }
}

// A heard channel that stays silent through a whole render call is left out
// of the heard list for the call: its output is +0 on every frame, and its
// pan terms already hold what Pan gives for +0, so panning it again would
// store the same bits, and its two zeros would leave the sums as they are
// (AddInOrder: the sums are never -0). Every frame of the call keeps the
// conditions below, so the voice step finds the channel quiet on each
// (voice.cpp):
// - no event of its own runs again (ChannelStaysEnded); only a channel's own
//   events change its velocity, amplitude decay, pitch slide, pan and
//   filter, and no event changes a mix level;
// - its velocity is a zero, and its amplitude and amplitude decay are
//   finite: a product of finite values truncated toward zero stays finite;
// - |phase| < 1; |phase input|, |pitch increment| and |pitch slide| <= 1;
//   and no channel routes into it, so its phase input stays as it is. Then
//   the increment stays within [-1, 1], every sum that the phase and the
//   position are taken from lies within (-2, 2), and its fraction within
//   (-1, 1), in every build;
// - its four poles are +0 (polesAtZero, VoiceSetsOf's set), which a zero
//   input keeps;
// - its mix level is finite, so that +0 times it is a zero.
// The songs' unused channels are such channels.
template <class Ops>
static std::uint32_t StillBits(SynthState *s, const float *panGain, std::uint32_t polesAtZero) {
    const SongHeader &h = s->image.header;
    std::uint32_t routedInto = 0;
    for (int c = 0; c < kChannels; ++c) {
        const int target = h.route[c] & 0x7F;
        if (target < kChannels) routedInto |= 1u << target;
    }
    const auto withinOne = [](float x) { return x >= -1.0f && x <= 1.0f; };  // false for NaN
    std::uint32_t bits = 0;
    for (int c = 0; c < kChannels; ++c) {
        const bool silentForGood = (h.route[c] & 0x80) != 0 && (routedInto >> c & 1) == 0 &&
                                   ChannelStaysEnded(s, c) && s->velocity[c] == 0.0f &&
                                   synth::IsFinite(s->amplitude[c]) && synth::IsFinite(s->latchedAmplitudeDecay[c]);
        const bool phaseBounded = s->phase[c] > -1.0f && s->phase[c] < 1.0f && withinOne(s->phaseInput[c]) &&
                                  withinOne(s->pitchIncrement[c]) && withinOne(s->latchedPitchSlide[c]);
        const bool atRest = (polesAtZero >> c & 1) != 0 && synth::IsFinite(h.mixLevel[c]);
        if (!(silentForGood && phaseBounded && atRest)) continue;
        // Whether the pan terms hold Pan's zeros already: pan a +0, compare, and put them back.
        const auto bits32 = [](float x) { return __builtin_bit_cast(std::uint32_t, x); };
        const float left = s->lastLeft[c], right = s->lastRight[c];
        Pan<Ops>(s, c, 0.0f, panGain[c]);
        if (bits32(s->lastLeft[c]) == bits32(left) && bits32(s->lastRight[c]) == bits32(right)) bits |= 1u << c;
        s->lastLeft[c] = left;
        s->lastRight[c] = right;
    }
    return bits;
}

// The left gain of the pan position, pan/255 as float32; only events change
// the position, so it is taken again only after a tick's events.
static float PanGain(const SynthState *s, int c) {
    return Round32(Extended(s->image.header.pan[c]) * constant::OneOver255);
}

// The sum plus the residue; the residue then decays by 0.9.
template <class Ops>
static float AddResidue(float sum, float *residue) {
    const float withResidue = Ops::Sum(sum, *residue);
    *residue = Round32(Extended(*residue) * constant::ResidueDecay);
    return withResidue;
}

// The groups of voices that step together in a frame (synth::StepGroups: a
// channel's route writes into its target's phase input); returns their
// number. No event changes a route or a waveform, so they hold for a whole
// render call.
static int VoiceGroups(const SynthState *s, std::uint32_t noise, std::uint32_t *groups) {
    int target[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        const int t = s->image.header.route[c] & 0x7F;
        target[c] = t < kChannels ? t : -1;
    }
    return synth::StepGroups(target, noise, groups);
}

// out[c] = from[c] for each channel c of group: one copy of the whole, a
// few moves, when the group holds every channel.
static void CopyOutputs(std::uint32_t group, const float *from, float *out) {
    if (group == synth::GroupBits(0, kChannels)) {
        for (int c = 0; c < kChannels; ++c) out[c] = from[c];
        return;
    }
    synth::EachChannel(group, [&](int c) { out[c] = from[c]; });
}

template <class Ops>
static void Render(SynthState *s, StereoFrame *frames, std::int32_t count) {
    // The voice step's sets; the channels whose stage B rests are taken
    // again after their events.
    VoiceSets sets = VoiceSetsOf(s);
    std::uint32_t groups[kChannels];
    const int groupCount = VoiceGroups(s, sets.noise, groups);
    // The channels that route into a phase input, group by group, in order,
    // and where each group's end among them.
    int routing[kChannels];
    int routingEnds[kChannels];
    int routes = 0;
    for (int g = 0; g < groupCount; ++g) {
        synth::EachChannel(groups[g], [&](int c) {
            if ((s->image.header.route[c] & 0x7F) < kChannels) routing[routes++] = c;
        });
        routingEnds[g] = routes;
    }
    float panGain[kChannels];
    for (int c = 0; c < kChannels; ++c) panGain[c] = PanGain(s, c);
    // The heard channels but those that stay silent through the call (StillBits).
    const std::uint32_t still = StillBits<Ops>(s, panGain, sets.polesAtZero);
    std::uint32_t heard[kChannels];
    int heardList[kChannels];
    int heardCount = 0;
    for (int c = 0; c < kChannels; ++c) {
        const bool listed = (s->image.header.route[c] & 0x80) != 0 && (still >> c & 1) == 0;
        heard[c] = listed ? ~0u : 0u;
        if (listed) heardList[heardCount++] = c;
    }
    // The voices' outputs, kept from frame to frame for VoiceSets::zeroOut;
    // the first group's are formed in first and copied (below).
    float out[kChannels];
    float first[kChannels];
    bool early = false;  // this frame's first group has stepped already

    for (std::int32_t i = 0; i < count; ++i) {
        for (std::uint8_t &fresh : s->routeFresh) fresh = 1;  // one store, not a call
        float left = 0.0f;
        float right = 0.0f;
        int running = 0;
        // A channel's events touch only that channel and the tempo and
        // residues, and a voice step reads none of these but its own
        // channel's, so every channel's events may come first, in order.
        if (s->framesLeft == 0) {
            for (int c = 0; c < kChannels; ++c) {
                running += ChannelEventStep(s, c) ? 1 : 0;
                panGain[c] = PanGain(s, c);
            }
            sets.restingB = StageBRestingBits(s);
        }
        for (int g = 0; g < groupCount; ++g) {
            if (g > 0) {
                VoiceSampleGroupWith<Ops>(s, groups[g], out, &sets);
            } else {
                if (!early) VoiceSampleGroupWith<Ops>(s, groups[0], first, &sets);
                CopyOutputs(groups[0], first, out);
            }
            for (int k = g == 0 ? 0 : routingEnds[g - 1]; k < routingEnds[g]; ++k) {
                Route<Ops>(s, routing[k], out[routing[k]]);
            }
        }
        // Only the routes reach another channel's voice step in the same
        // frame; the envelope, panning, the sums (in channel order) and the
        // advance of each channel touch fields no voice step of this frame
        // reads, so they run once for all channels.
        EnvelopeStepAllWith<Ops>(s);
        VoiceAdvanceAllWith<Ops>(s);
        FrameTickStep(s, running);
        // The first group's voice steps read only their own channels'
        // fields, the phase inputs and the noise; once all of a frame's
        // routes and draws are made, and the envelopes and phases have moved
        // on, nothing else of the frame touches these. So when the next frame
        // has no events and is in this call, its first group steps now,
        // before this frame's panning and sums, whose chains then overlap
        // its own.
        early = i + 1 < count && s->framesLeft != 0;
        if (early) VoiceSampleGroupWith<Ops>(s, groups[0], first, &sets);
        PanHeard<Ops>(s, out, panGain, heard);
        synth::AddInOrder<Ops>(heardList, heardCount, s->lastLeft, s->lastRight, &left, &right);
        left = AddResidue<Ops>(left, &s->residueLeft);
        right = AddResidue<Ops>(right, &s->residueRight);
        frames[i].left = Ops::Product(left, 0.125f);
        frames[i].right = Ops::Product(right, 0.125f);
    }
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
#if SYNTH_HAVE_SSE_FLOAT32
    synth::SseTowardZero towardZero;
    Render<synth::SseFloat32>(s, frames, count);
#else
    Render<synth::X87Float32>(s, frames, count);
#endif
}

}  // namespace compact::COMPACT_NS
