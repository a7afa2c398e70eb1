// The frame loop: tick frames by the reference engine's frame, each run of
// frames between two ticks by the voice groups, routes, stereo send,
// residue and master scale of 1/8, driven by its BetweenTicks record.
#include "synth/channel_bits.h"
#include "synth/compact/renderer.h"
#include "synth/float32_ops.h"
#include "synth/render_by_ticks.h"
#include "synth/sse_lanes.h"

namespace compact::COMPACT_NS {

// The SSE unit only: without SSE2 math the library is render_by_reference.cpp.
using synth::SseFloat32;
using synth::Extended;
using synth::Round32;
using synth::Store32;

// Adds the channel's output, times its send, into its target's phase input.
static void Route(SynthState *s, int c, float out) {
    const SongHeader &h = s->image.header;
    const int target = h.route[c] & 0x7F;
    if (target >= kChannels) return;
    // The first writer of a frame clears what the previous frame left.
    if (s->routeFresh[target] != 0) {
        s->phaseInput[target] = 0.0f;
        s->routeFresh[target] = 0;
    }
    s->phaseInput[target] = SseFloat32::ProductSum(out, h.busSend[c], s->phaseInput[target]);
}

// The channel's panned contribution to the two sums, kept as lastLeft and
// lastRight for the residue. The panned value out * mixLevel is stored, but
// the rev1_tune6 build keeps it at working precision (it is exact there: a product
// of two float32 values). 1 - p is exact too, so each side rounds once.
static void Pan(float out, float mix, float p, float *left, float *right) {
    if constexpr (kRev1Tune6) {
        // out and mix can both be NaNs.
        *left = SseFloat32::StoredChecked([=](auto wide) {
            using Wide = decltype(wide);
            return Wide(out) * Wide(mix) * Wide(p);
        });
        *right = SseFloat32::StoredChecked([=](auto wide) {
            using Wide = decltype(wide);
            return (Wide(1) - Wide(p)) * (Wide(out) * Wide(mix));
        });
    } else {
        const float v = SseFloat32::Product(out, mix);
        *left = SseFloat32::Product(v, p);
        *right = SseFloat32::Stored([=](auto wide) {
            using Wide = decltype(wide);
            return (Wide(1) - Wide(p)) * Wide(v);
        });
    }
}

// Pan of every heard channel (heardMask[c] all ones), out[c] and panGain[c]
// being its output and left gain, four at a time (sse_lanes.h); a NaN among
// the products sends the four to Pan's own forms.
static void StereoSendHeard(SynthState *s, const float *out, const BetweenTicks &b) {
    synth::lanes::StereoSendFourAtATime<kRev1Tune6>(kChannels, b.heardMask, b.panGain, s->image.header.mixLevel, out,
                                                    s->lastLeft, s->lastRight,
                                                    [&](int c) {
                                                        Pan(out[c], s->image.header.mixLevel[c], b.panGain[c],
                                                            &s->lastLeft[c], &s->lastRight[c]);
                                                    });
}

// A heard channel that stays silent through a whole run between ticks is
// left out of the run's heard list: its output is +0 on every frame, and its
// pan terms already hold what Pan gives for +0, so panning it again would
// store the same bits, and its two zeros would leave the sums as they are
// (AddInOrder: the sums are never -0). Every frame of the run keeps the
// conditions below, so the voice step finds the channel silent on each
// (voice.cpp):
// - no event runs in the run, and only events change a channel's velocity,
//   amplitude decay, pitch slide, pan and filter, and none a mix level;
// - its velocity is a zero, and its amplitude and amplitude decay are
//   finite: a product of finite values truncated toward zero stays finite;
// - |phase| < 1; |phase input|, |pitch increment| and |pitch slide| <= 1;
//   and no channel routes into it, so its phase input stays as it is. Then
//   the increment stays within [-1, 1], every sum that the phase and the
//   position are taken from lies within (-2, 2), and its fraction within
//   (-1, 1), in every build;
// - its four poles are +0 (ChannelSets::polesAtZero), which a zero input keeps;
// - its mix level is finite, so that +0 times it is a zero.
static std::uint32_t StillBits(const SynthState *s, const float *panGain, std::uint32_t polesAtZero) {
    const SongHeader &h = s->image.header;
    std::uint32_t routedInto = 0;
    for (int c = 0; c < kChannels; ++c) {
        const int target = h.route[c] & 0x7F;
        if (target < kChannels) routedInto |= 1u << target;
    }
    const auto withinOne = [](float x) { return x >= -1.0f && x <= 1.0f; };  // false for NaN
    std::uint32_t bits = 0;
    for (int c = 0; c < kChannels; ++c) {
        const bool silent = (h.route[c] & 0x80) != 0 && (routedInto >> c & 1) == 0 && s->velocity[c] == 0.0f &&
                            synth::IsFinite(s->amplitude[c]) && synth::IsFinite(s->latchedAmplitudeDecay[c]);
        const bool phaseBounded = s->phase[c] > -1.0f && s->phase[c] < 1.0f && withinOne(s->phaseInput[c]) &&
                                  withinOne(s->pitchIncrement[c]) && withinOne(s->latchedPitchSlide[c]);
        const bool atRest = (polesAtZero >> c & 1) != 0 && synth::IsFinite(h.mixLevel[c]);
        if (!(silent && phaseBounded && atRest)) continue;
        // Whether the pan terms hold Pan's zeros already.
        const auto bits32 = [](float x) { return __builtin_bit_cast(std::uint32_t, x); };
        float left, right;
        Pan(0.0f, h.mixLevel[c], panGain[c], &left, &right);
        if (bits32(s->lastLeft[c]) == bits32(left) && bits32(s->lastRight[c]) == bits32(right)) bits |= 1u << c;
    }
    return bits;
}

// The sum plus the residue; the residue then decays by 0.9.
static float AddResidue(float sum, float *residue) {
    const float withResidue = SseFloat32::Sum(sum, *residue);
    *residue = Round32(Extended(*residue) * constant::ResidueDecay);
    return withResidue;
}

void BetweenTicksStart(const SynthState *s, BetweenTicks *b) {
    const SongHeader &h = s->image.header;
    b->sets = ChannelSetsOf(s);
    // The groups of voices that step together in a frame (synth::StepGroups:
    // a channel's route writes into its target's phase input).
    int target[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        const int t = h.route[c] & 0x7F;
        target[c] = t < kChannels ? t : -1;
    }
    b->groupCount = synth::StepGroups(target, b->sets.noise, b->groups);
    int routes = 0;
    for (int g = 0; g < b->groupCount; ++g) {
        synth::EachChannel(b->groups[g], [&](int c) {
            if (target[c] >= 0) b->routing[routes++] = c;
        });
        b->routingEnds[g] = routes;
    }
    for (int c = 0; c < kChannels; ++c) b->panGain[c] = Round32(Extended(h.pan[c]) * constant::OneOver255);
    const std::uint32_t still = StillBits(s, b->panGain, b->sets.polesAtZero);
    b->heardCount = 0;
    for (int c = 0; c < kChannels; ++c) {
        const bool listed = (h.route[c] & 0x80) != 0 && (still >> c & 1) == 0;
        b->heardMask[c] = listed ? ~0u : 0u;
        if (listed) b->heard[b->heardCount++] = c;
    }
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

// count frames of a run between ticks (framesLeft is not 0 at the start of
// any of them, so no events run and the tick clock only counts down).
static void RenderBetweenTicks(SynthState *s, StereoFrame *frames, std::uint32_t count) {
    synth::SseTowardZero towardZero;
    BetweenTicks b;
    BetweenTicksStart(s, &b);
    // The voices' outputs; the first group's are formed in first, a frame
    // ahead, and copied (below).
    float out[kChannels];
    float first[kChannels];
    bool early = false;  // this frame's first group has stepped already
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint8_t &fresh : s->routeFresh) fresh = 1;  // one store, not a call
        for (int g = 0; g < b.groupCount; ++g) {
            if (g > 0) {
                VoiceSampleGroup(s, b.groups[g], out, &b.sets);
            } else {
                if (!early) VoiceSampleGroup(s, b.groups[0], first, &b.sets);
                CopyOutputs(b.groups[0], first, out);
            }
            for (int k = g == 0 ? 0 : b.routingEnds[g - 1]; k < b.routingEnds[g]; ++k) {
                Route(s, b.routing[k], out[b.routing[k]]);
            }
        }
        // Only the routes reach another channel's voice step in the same
        // frame; the envelope, panning, the sums (in channel order) and the
        // advance of each channel touch fields no voice step of this frame
        // reads, so they run once for all channels.
        EnvelopeStepAll(s);
        VoiceAdvanceAll(s);
        // The first group's voice steps read only their own channels'
        // fields, the phase inputs and the noise; once all of a frame's
        // routes and draws are made, and the envelopes and phases have moved
        // on, nothing else of the frame touches these. So when the next frame
        // is in this run, its first group steps now, before this frame's
        // panning and sums, whose chains then overlap its own.
        early = i + 1 < count;
        if (early) VoiceSampleGroup(s, b.groups[0], first, &b.sets);
        StereoSendHeard(s, out, b);
        float left = 0.0f;
        float right = 0.0f;
        synth::AddInOrder(b.heard, b.heardCount, s->lastLeft, s->lastRight, &left, &right);
        left = AddResidue(left, &s->residueLeft);
        right = AddResidue(right, &s->residueRight);
        frames[i].left = SseFloat32::Product(left, 0.125f);
        frames[i].right = SseFloat32::Product(right, 0.125f);
    }
    s->framesLeft = std::int32_t(std::uint32_t(s->framesLeft) - count);
}

// A tick frame is the reference engine's frame: its events come channel by
// channel, each before that channel's voice step, as the frame defines.
void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    synth::RenderByTicks<reference::RenderFrame, RenderBetweenTicks>(s, frames, count);
}

}  // namespace compact::COMPACT_NS
