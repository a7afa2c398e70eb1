// The frame loop: a tick frame as the reference renders it, each run of
// frames between two ticks by the group voice steps, bus sends, panned
// stereo mix, master residues and the 1/8 output scale; then the reference's
// block fade on start and stop.
#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/extended/renderer.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/render_by_ticks.h"
#include "synth/sse_lanes.h"

namespace extended {

using synth::Extended;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;
using synth::SseFloat32;

// The first writer of a slot in a frame replaces its old value; later
// writers of the same frame add to it.
static void BusSend(SynthState *s, int c, float x) {
    const std::uint8_t route = s->image.header.route[c];
    const int b = (route >> 4) & 7;
    const int slot = route & 15;
    const std::uint8_t bit = std::uint8_t(1u << b);
    if ((s->busWritten[slot] & bit) == 0) {
        s->bus[b][slot] = 0.0f;
        s->busWritten[slot] |= bit;
    }
    s->bus[b][slot] = SseFloat32::ProductSum(x, s->image.header.busSend[c], s->bus[b][slot]);
}

// The left gain of the channel's pan position (255 is fully left), plus
// 1e-24; only events move it.
static float PanGain(const SynthState *s, int c) {
    return Round32(Extended(s->image.header.pan[c]) * synth::k::OneOver255 + Tiny);
}

// A channel's contributions to the two sides, each also kept, plus 1e-24, as
// its last contribution for the residues of its next note start. 1 - p is
// exact in double unless p is the gain of pan 0 (1e-24 as float32), and then
// both units give the float32 just below |m|.
static void StereoSend(SynthState *s, int c, float x, float p, float *left, float *right) {
    const float m = SseFloat32::Product(x, s->image.header.mixLevel[c]);
    *left = SseFloat32::Product(m, p);
    *right = SseFloat32::Stored([=](auto wide) {
        using Wide = decltype(wide);
        return (Wide(1) - Wide(p)) * Wide(m);
    });
    s->lastLeft[c] = SseFloat32::SumWithTiny(*left);
    s->lastRight[c] = SseFloat32::SumWithTiny(*right);
}

// Adds the residue to the side's sum and lets it decay toward 10 * 1e-24.
static float AddResidue(float sum, float *residue) {
    const float out = SseFloat32::Sum(sum, *residue);
    Store32(*residue, synth::k::ResidueDecay * Extended(*residue) + Tiny);
    return out;
}

// The groups of voices that step together in a frame between ticks
// (synth::StepGroups: a channel's sends go into its route's bus slot);
// returns their number.
static int VoiceGroups(const SynthState *s, VoiceGroup *groups) {
    const std::uint8_t *route = s->image.header.route;
    int target[kChannels];
    std::uint32_t noise = 0;
    for (int c = 0; c < kChannels; ++c) {
        target[c] = route[c] != ROUTE_MIX_ONLY ? route[c] & 15 : -1;
        if (s->waveform[c] == synth::WAVE_NOISE) noise |= 1u << c;
    }
    std::uint32_t bits[kChannels];
    const int count = synth::StepGroups(target, noise, bits);
    for (int g = 0; g < count; ++g) groups[g] = VoiceGroupOf(bits[g]);
    return count;
}

// StereoSend of every heard channel (heard[c] all ones; none others'), into
// l[c] and r[c]. The SSE unit takes four channels at a time (sse_lanes.h);
// a NaN among the products sends the four to StereoSend's own forms.
static void StereoSendHeard(SynthState *s, const float *x, const float *panGain, const std::uint32_t *heard,
                            float *l, float *r) {
    static_assert(kChannels % 4 == 0);
    for (int c = 0; c < kChannels; c += 4) {
        if (__builtin_expect(synth::lanes::StereoSendFour(&x[c], &s->image.header.mixLevel[c], &panGain[c], &heard[c],
                                                          &l[c], &r[c], &s->lastLeft[c], &s->lastRight[c]),
                             1)) {
            continue;
        }
        for (int k = c; k < c + 4; ++k) {
            if (heard[k] != 0) StereoSend(s, k, x[k], panGain[k], &l[k], &r[k]);
        }
    }
}

// The residues and the output scale of 1/8.
static void FinishFrame(SynthState *s, float left, float right, StereoFrame *frame) {
    frame->left = SseFloat32::Product(AddResidue(left, &s->residueLeft), 0.125f);
    frame->right = SseFloat32::Product(AddResidue(right, &s->residueRight), 0.125f);
}

// What holds through a run of frames between two ticks, taken as the run
// starts (BetweenTicksStart) and dropped at its end: the frames between run
// no events, and the fields below change only by the events named (a new
// event that writes one of the fields they are taken from must be added
// here, or the run must end before it):
// - panGain: EV_PAN;
// - heard, heardList, heardCount, groups, sending: the routes, which
//   EV_COPY_CHANNEL copies; the groups also the noise channels, EV_WAVEFORM
//   and EV_COPY_CHANNEL;
// - sets.filterBank: EV_TAP_FILTER and EV_COPY_CHANNEL (the tap filter),
//   EV_DRIVE, EV_CLIP, EV_DELAY_MODE;
// - sets.restingB: EV_CUTOFF_B, EV_COPY_CHANNEL (cutoff and poles); the
//   frames between keep it true while every A2 is finite (voice.cpp);
// - sets.unitGain, sets.plainInput: the bus values, which only the sends of
//   the frames themselves write, and which the sets leave out where a route
//   writes them; the routes as above.
// The frames between themselves change sets.settledA (the voice steps keep
// it), and the voices' and buses' values, which no field holds.
struct BetweenTicks {
    float panGain[kChannels];
    std::uint32_t heard[kChannels];  // all ones for a heard channel
    int heardList[kChannels];        // the heard channels, in order
    int heardCount;
    VoiceGroup groups[kChannels];
    int groupCount;
    int sending[kChannels];      // the channels with a bus send, group by group
    int sendingEnds[kChannels];  // each group's end among them
    ChannelSets sets;
};

static void BetweenTicksStart(const SynthState *s, BetweenTicks *b) {
    const std::uint8_t *route = s->image.header.route;
    for (int c = 0; c < kChannels; ++c) {
        b->panGain[c] = PanGain(s, c);
        b->heard[c] = (route[c] & 0x80) != 0 ? ~0u : 0u;
    }
    b->heardCount = synth::ListHeard(route, 0, kChannels, b->heardList);
    b->groupCount = VoiceGroups(s, b->groups);
    int count = 0;
    for (int g = 0; g < b->groupCount; ++g) {
        synth::EachChannel(b->groups[g].bits, [&](int c) {
            if (route[c] != ROUTE_MIX_ONLY) b->sending[count++] = c;
        });
        b->sendingEnds[g] = count;
    }
    b->sets = ChannelSetsOf(s);
}

// A frame between ticks.
// Only the bus sends reach another channel's voice step in the same frame;
// the envelope, the stereo sends, the sums (in channel order) and the
// advance of each channel touch fields no voice step of this frame reads, so
// they run once for all channels.
static void RenderFrame(SynthState *s, BetweenTicks &b, StereoFrame *frame) {
    for (std::uint8_t &written : s->busWritten) written = 0;
    float x[kChannels];
    for (int g = 0; g < b.groupCount; ++g) {
        VoiceSampleGroup(s, b.groups[g], x, b.sets);
        for (int k = g == 0 ? 0 : b.sendingEnds[g - 1]; k < b.sendingEnds[g]; ++k) {
            BusSend(s, b.sending[k], x[b.sending[k]]);
        }
    }
    VoicesOnToNextFrame(s);
    FrameTickStep(s, 0);
    float l[kChannels] = {};
    float r[kChannels] = {};
    StereoSendHeard(s, x, b.panGain, b.heard, l, r);
    float left = 0.0f;
    float right = 0.0f;
    synth::AddInOrder(b.heardList, b.heardCount, l, r, &left, &right);
    FinishFrame(s, left, right, frame);
}

// count frames of a run between ticks, from one BetweenTicks, with the SSE
// unit rounding toward zero; tick frames are the reference's, under the
// caller's MXCSR (an EV_CALLBACK host routine may run in them).
static void RenderBetweenTicks(SynthState *s, StereoFrame *frames, std::uint32_t count) {
    BetweenTicks between;
    BetweenTicksStart(s, &between);
    synth::SseTowardZero towardZero;
    for (std::uint32_t i = 0; i < count; ++i) RenderFrame(s, between, &frames[i]);
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    // Nothing to render and no ramp to spread: a pending fade waits for a real block.
    if (count <= 0) return;
    synth::RenderByTicks<reference::RenderFrame, RenderBetweenTicks>(s, frames, count);
    if (s->playRequest != s->playing) {
        reference::BlockFade(s, frames, count);
        s->playing = s->playRequest;
    }
}

}  // namespace extended
