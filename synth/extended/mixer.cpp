// The frame loop: sequencer, voices, bus sends, panned stereo mix, master
// residues and the 1/8 output scale; then the block fade on start and stop.
#include <algorithm>
#include <type_traits>

#include "synth/channel_bits.h"
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"
#include "synth/sse_lanes.h"

namespace extended {

using synth::Extended;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;

// The first writer of a slot in a frame replaces its old value; later
// writers of the same frame add to it.
template <class Ops>
static void BusSend(SynthState *s, int c, float x) {
    const std::uint8_t route = s->image.header.route[c];
    const int b = (route >> 4) & 7;
    const int slot = route & 15;
    const std::uint8_t bit = std::uint8_t(1u << b);
    if ((s->busWritten[slot] & bit) == 0) {
        s->bus[b][slot] = 0.0f;
        s->busWritten[slot] |= bit;
    }
    Ops::ProductSumTo(&s->bus[b][slot], x, s->image.header.busSend[c], s->bus[b][slot]);
}

// The left gain of the channel's pan position (255 is fully left), plus
// 1e-24; only events move it.
static float PanGain(const SynthState *s, int c) {
    return Round32(Extended(s->image.header.pan[c]) * synth::k::OneOver255 + Tiny);
}

// A channel's contributions to the two sides, each also kept, plus 1e-24, as
// its last contribution for the residues. 1 - p is exact in double unless p
// is the gain of pan 0 (1e-24 as float32), and then both units give the
// float32 just below |m|.
template <class Ops>
static void StereoSend(SynthState *s, int c, float x, float p, float *left, float *right) {
    const float m = Ops::Product(x, s->image.header.mixLevel[c]);
    Ops::ProductTo(left, m, p);
    Ops::SumWithTinyTo(&s->lastLeft[c], *left);
    Ops::StoredTo(right, [=](auto wide) {
        using Wide = decltype(wide);
        return (Wide(1) - Wide(p)) * Wide(m);
    });
    Ops::SumWithTinyTo(&s->lastRight[c], *right);
}

// Adds the residue to the side's sum and lets it decay toward 10 * 1e-24.
template <class Ops>
static float AddResidue(float sum, float *residue) {
    const float out = Ops::Sum(sum, *residue);
    Store32(*residue, synth::k::ResidueDecay * Extended(*residue) + Tiny);
    return out;
}

// The groups of voices that step together in a frame between ticks, in
// the order they step. A channel that hears what a lower channel sends to
// its bus slot in this frame steps in a later group than the sender. Three
// more orders hold, and keep a channel c in no earlier group than a lower
// channel a: when c sends into a's slot (a hears the value of the frame
// before; a group's sends follow all of its voice steps), when both send
// into the same slot (the first writer replaces the value), and when both
// draw noise (the draws go in channel order). Each group holds its channels
// in channel order, so these orders hold within a group too.
//
// Each channel steps as late as these orders allow: a channel that others
// wait for steps early, the rest in the last group, where their independent
// work overlaps the waiting channels' chains. Returns the number of groups.
static int VoiceGroups(const SynthState *s, VoiceGroup *groups) {
    const std::uint8_t *route = s->image.header.route;
    const auto sends = [route](int c) { return route[c] != ROUTE_MIX_ONLY; };
    const auto slot = [route](int c) { return route[c] & 15; };
    const auto noise = [s](int c) { return s->waveform[c] == synth::WAVE_NOISE; };
    // The number of groups that must follow each channel's.
    int after[kChannels];
    int count = 0;
    for (int a = kChannels - 1; a >= 0; --a) {
        after[a] = 0;
        for (int c = a + 1; c < kChannels; ++c) {
            const bool heard = sends(a) && slot(a) == c;
            const bool ordered = (sends(c) && slot(c) == a) || (sends(a) && sends(c) && slot(a) == slot(c)) ||
                                 (noise(a) && noise(c));
            if (heard) {
                after[a] = std::max(after[a], after[c] + 1);
            } else if (ordered) {
                after[a] = std::max(after[a], after[c]);
            }
        }
        count = std::max(count, after[a] + 1);  // every count below is taken too
    }
    std::uint32_t bits[kChannels] = {};
    for (int c = 0; c < kChannels; ++c) bits[count - 1 - after[c]] |= 1u << c;
    for (int g = 0; g < count; ++g) groups[g] = VoiceGroupOf(bits[g]);
    return count;
}

// Routes and mixes the samples of channels first to end - 1 and moves them on
// to the next frame. Sends and sums go in channel order.
template <class Ops>
static void SendGroup(SynthState *s, int first, int end, const float *x, const float *panGain, float *left,
                      float *right) {
    float l[kChannels];
    float r[kChannels];
    for (int c = first; c < end; ++c) {
        const std::uint8_t route = s->image.header.route[c];
        if (route != ROUTE_MIX_ONLY) BusSend<Ops>(s, c, x[c]);
        l[c] = r[c] = 0.0f;
        if ((route & 0x80) != 0) StereoSend<Ops>(s, c, x[c], panGain[c], &l[c], &r[c]);
    }
    synth::AddHeardInOrder<Ops>(s->image.header.route, l, r, first, end, left, right);
    VoiceAdvanceGroupWith<Ops>(s, first, end);
}

// StereoSend of every heard channel (heard[c] all ones; none others'), into
// l[c] and r[c]. The SSE unit takes four channels at a time (sse_lanes.h);
// a NaN among the products sends the four to StereoSend's own forms.
template <class Ops>
static void StereoSendHeard(SynthState *s, const float *x, const float *panGain, const std::uint32_t *heard,
                            float *l, float *r) {
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, synth::SseFloat32>) {
        namespace lanes = synth::lanes;
        for (int c = 0; c < kChannels; c += 4) {
            const lanes::Floats mask = lanes::LoadMask(&heard[c]);
            if (!lanes::Any(mask)) continue;
            const lanes::Floats p = lanes::Load(&panGain[c]);
            const lanes::Floats m = _mm_mul_ps(lanes::Load(&x[c]), lanes::Load(&s->image.header.mixLevel[c]));
            const lanes::Floats toLeft = _mm_mul_ps(m, p);
            const lanes::Floats toRight = lanes::Narrow((lanes::One() - lanes::Widen(p)) * lanes::Widen(m));
            if (__builtin_expect(lanes::Any(_mm_and_ps(mask, _mm_or_ps(lanes::NaNs(m), lanes::NaNs(toLeft)))), 0)) {
                for (int k = c; k < c + 4; ++k) {
                    if (heard[k] != 0) StereoSend<Ops>(s, k, x[k], panGain[k], &l[k], &r[k]);
                }
                continue;
            }
            lanes::Store(&l[c], toLeft);
            lanes::Store(&r[c], toRight);
            lanes::Store(&s->lastLeft[c],
                         lanes::Select(mask, lanes::SumWithTiny(toLeft), lanes::Load(&s->lastLeft[c])));
            lanes::Store(&s->lastRight[c],
                         lanes::Select(mask, lanes::SumWithTiny(toRight), lanes::Load(&s->lastRight[c])));
        }
        return;
    }
#endif
    for (int c = 0; c < kChannels; ++c) {
        if (heard[c] != 0) StereoSend<Ops>(s, c, x[c], panGain[c], &l[c], &r[c]);
    }
}

// The residues and the output scale of 1/8.
template <class Ops>
static void FinishFrame(SynthState *s, float left, float right, StereoFrame *frame) {
    frame->left = Ops::Product(AddResidue<Ops>(left, &s->residueLeft), 0.125f);
    frame->right = Ops::Product(AddResidue<Ops>(right, &s->residueRight), 0.125f);
}

// A tick frame: each channel's events come just before its own voice step,
// and may move any channel's pan.
static void RenderTickFrame(SynthState *s, StereoFrame *frame) {
    using X87 = synth::X87Float32;
    for (std::uint8_t &written : s->busWritten) written = 0;  // one store, not a call
    float left = 0.0f;
    float right = 0.0f;
    float x[kChannels];
    float panGain[kChannels];
    int running = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (ChannelEventStep(s, c)) ++running;
        x[c] = VoiceStep(s, c);
        panGain[c] = PanGain(s, c);
        SendGroup<X87>(s, c, c + 1, x, panGain, &left, &right);
    }
    FrameTickStep(s, running);
    FinishFrame<X87>(s, left, right, frame);
}

// What holds from one tick to the next: no events run, so the pan gains and
// the routes, and with them the groups and the lists taken from the routes.
struct BetweenTicks {
    float panGain[kChannels];
    std::uint32_t heard[kChannels];  // all ones for a heard channel
    int heardList[kChannels];        // the heard channels, in order
    int heardCount;
    VoiceGroup groups[kChannels];
    int groupCount;
    int sending[kChannels];      // the channels with a bus send, group by group
    int sendingEnds[kChannels];  // each group's end among them
    ChannelStages stages;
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
    b->stages = ChannelStagesOf(s);
}

// A frame between ticks.
// Only the bus sends reach another channel's voice step in the same frame;
// the envelope, the stereo sends, the sums (in channel order) and the
// advance of each channel touch fields no voice step of this frame reads, so
// they run once for all channels.
template <class Ops>
static void RenderFrame(SynthState *s, const BetweenTicks &b, StereoFrame *frame) {
    for (std::uint8_t &written : s->busWritten) written = 0;
    float x[kChannels];
    for (int g = 0; g < b.groupCount; ++g) {
        VoiceSampleGroupWith<Ops>(s, b.groups[g], x, b.stages);
        for (int k = g == 0 ? 0 : b.sendingEnds[g - 1]; k < b.sendingEnds[g]; ++k) {
            BusSend<Ops>(s, b.sending[k], x[b.sending[k]]);
        }
    }
    EnvelopeStepAllWith<Ops>(s);
    float l[kChannels] = {};
    float r[kChannels] = {};
    StereoSendHeard<Ops>(s, x, b.panGain, b.heard, l, r);
    float left = 0.0f;
    float right = 0.0f;
    synth::AddInOrder<Ops>(b.heardList, b.heardCount, l, r, &left, &right);
    VoiceAdvanceAllWith<Ops>(s);
    FrameTickStep(s, 0);
    FinishFrame<Ops>(s, left, right, frame);
}

// Tick frames run in the x87 forms under the caller's MXCSR (an EV_CALLBACK
// host routine may run in them); the frames between run with the SSE unit
// rounding toward zero where it has one.
static void RenderFrames(SynthState *s, StereoFrame *frames, std::int32_t count) {
#if SYNTH_HAVE_SSE_FLOAT32
    using Ops = synth::SseFloat32;
#else
    using Ops = synth::X87Float32;
#endif
    std::int32_t i = 0;
    while (i < count) {
        if (s->framesLeft == 0) {
            RenderTickFrame(s, &frames[i++]);
            continue;
        }
        BetweenTicks between;
        BetweenTicksStart(s, &between);
#if SYNTH_HAVE_SSE_FLOAT32
        synth::SseTowardZero towardZero;
#endif
        do {
            RenderFrame<Ops>(s, between, &frames[i++]);
        } while (i < count && s->framesLeft != 0);
    }
}

// A linear ramp over the whole block: up from 0 on start, down from 1 on
// stop, one step short of the target.
static void BlockFade(SynthState *s, StereoFrame *frames, std::int32_t count) {
    float step = Round32(1.0L / Extended(count) + Tiny);
    float gain = 0.0f;
    if (s->playRequest == 0) {
        gain = 1.0f;
        step = -step;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        Store32(frames[i].left, Extended(gain) * Extended(frames[i].left) + Tiny);
        Store32(frames[i].right, Extended(gain) * Extended(frames[i].right) + Tiny);
        gain = Round32(Extended(gain) + Extended(step));
    }
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    // Nothing to render and no ramp to spread: a pending fade waits for a real block.
    if (count <= 0) return;
    RenderFrames(s, frames, count);
    if (s->playRequest != s->playing) {
        BlockFade(s, frames, count);
        s->playing = s->playRequest;
    }
}

}  // namespace extended
