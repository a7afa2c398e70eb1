// The frame loop: sequencer, voices, bus sends, panned stereo mix, master
// residues and the 1/8 output scale; then the block fade on start and stop.
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Narrow;
using synth::Round32;
using synth::Store32;
using synth::k::Tiny;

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
    Store32(s->bus[b][slot], Extended(x) * Extended(s->image.header.busSend[c]) + Extended(s->bus[b][slot]));
}

// A channel's contributions to the two sides (pan 255 is fully left), each
// also kept, plus 1e-24, as its last contribution for the residues.
static void StereoSend(SynthState *s, int c, float x, float *left, float *right) {
    const SongHeader &h = s->image.header;
    const Extended m = Narrow(Extended(x) * Extended(h.mixLevel[c]));
    const Extended p = Narrow(Extended(h.pan[c]) * synth::k::OneOver255 + Tiny);
    const Extended l = Store32(*left, m * p);
    Store32(s->lastLeft[c], l + Tiny);
    const Extended r = Store32(*right, (1.0L - p) * m);
    Store32(s->lastRight[c], r + Tiny);
}

// Adds the residue to the side's sum and lets it decay toward 10 * 1e-24.
static Extended AddResidue(Extended sum, float *residue) {
    const Extended out = Narrow(sum + Extended(*residue));
    Store32(*residue, synth::k::ResidueDecay * Extended(*residue) + Tiny);
    return out;
}

// The end of the group of channels from first on whose voices can be stepped
// together: the group stops before a channel whose bus slot an earlier member
// feeds, since that channel must hear the member's sample of this frame.
static int GroupEnd(const SynthState *s, int first) {
    std::uint32_t fed = 0;
    int end = first;
    for (; end < kChannels; ++end) {
        if ((fed >> end) & 1u) break;
        const std::uint8_t route = s->image.header.route[end];
        if (route != ROUTE_MIX_ONLY) fed |= 1u << (route & 15);
    }
    return end;
}

// Routes and mixes the samples of channels first to end - 1 and moves them on
// to the next frame. Sends and sums go in channel order.
static void SendGroup(SynthState *s, int first, int end, const float *x, Extended *left, Extended *right) {
    float l[kChannels];
    float r[kChannels];
    for (int c = first; c < end; ++c) {
        const std::uint8_t route = s->image.header.route[c];
        if (route != ROUTE_MIX_ONLY) BusSend(s, c, x[c]);
        l[c] = r[c] = 0.0f;
        if ((route & 0x80) != 0) StereoSend(s, c, x[c], &l[c], &r[c]);
    }
    Extended sumLeft = *left;
    Extended sumRight = *right;
    for (int c = first; c < end; ++c) {
        if ((s->image.header.route[c] & 0x80) == 0) continue;
        sumLeft = Narrow(sumLeft + Extended(l[c]));
        sumRight = Narrow(sumRight + Extended(r[c]));
    }
    *left = sumLeft;
    *right = sumRight;
    VoiceAdvanceGroup(s, first, end);
}

static void RenderFrame(SynthState *s, StereoFrame *frame) {
    for (std::uint8_t &written : s->busWritten) written = 0;  // one store, not a call
    Extended left = 0.0L;
    Extended right = 0.0L;
    float x[kChannels];
    if (s->framesLeft == 0) {
        // A tick frame: each channel's events come just before its own voice step.
        int running = 0;
        for (int c = 0; c < kChannels; ++c) {
            if (ChannelEventStep(s, c)) ++running;
            x[c] = ExtendedVoiceStep(s, c);
            SendGroup(s, c, c + 1, x, &left, &right);
        }
        FrameTickStep(s, running);
    } else {
        for (int first = 0; first < kChannels;) {
            const int end = GroupEnd(s, first);
            VoiceStepGroup(s, first, end, x);
            SendGroup(s, first, end, x, &left, &right);
            first = end;
        }
        FrameTickStep(s, 0);
    }
    left = AddResidue(left, &s->residueLeft);
    right = AddResidue(right, &s->residueRight);
    Store32(frame->left, left * 0.125L);
    Store32(frame->right, right * 0.125L);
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
    for (std::int32_t i = 0; i < count; ++i) RenderFrame(s, &frames[i]);
    if (s->playRequest != s->playing) {
        BlockFade(s, frames, count);
        s->playing = s->playRequest;
    }
}

}  // namespace extended
