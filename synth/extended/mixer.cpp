// The frame loop: sequencer, voices, bus sends, panned stereo mix, master
// residues and the 1/8 output scale; then the block fade on start and stop.
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;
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
    s->bus[b][slot] = Round32(Extended(x) * Extended(s->image.header.busSend[c]) + Extended(s->bus[b][slot]));
}

static void StereoSend(SynthState *s, int c, float x, float *left, float *right) {
    const SongHeader &h = s->image.header;
    const float m = Round32(Extended(x) * Extended(h.mixLevel[c]));
    const float p = Round32(Extended(h.pan[c]) * synth::k::OneOver255 + Tiny);
    const float l = Round32(Extended(m) * Extended(p));
    s->lastLeft[c] = Round32(Extended(l) + Tiny);
    *left = Round32(Extended(*left) + Extended(l));
    const float r = Round32((1.0L - Extended(p)) * Extended(m));
    s->lastRight[c] = Round32(Extended(r) + Tiny);
    *right = Round32(Extended(*right) + Extended(r));
}

// Adds the residue to the side's sum and lets it decay toward 10 * 1e-24.
static float AddResidue(float sum, float *residue) {
    const float out = Round32(Extended(sum) + Extended(*residue));
    *residue = Round32(synth::k::ResidueDecay * Extended(*residue) + Tiny);
    return out;
}

static void RenderFrame(SynthState *s, StereoFrame *frame) {
    synth::FillBytes(s->busWritten, sizeof s->busWritten, 0);
    float left = 0.0f;
    float right = 0.0f;
    int running = 0;
    const bool tickFrame = s->framesLeft == 0;
    for (int c = 0; c < kChannels; ++c) {
        if (tickFrame && ChannelEventStep(s, c)) ++running;
        const float x = ExtendedVoiceStep(s, c);
        const std::uint8_t route = s->image.header.route[c];
        if (route != ROUTE_MIX_ONLY) BusSend(s, c, x);
        if ((route & 0x80) != 0) StereoSend(s, c, x, &left, &right);
        ExtendedVoiceAdvance(s, c);
    }
    FrameTickStep(s, running);
    left = AddResidue(left, &s->residueLeft);
    right = AddResidue(right, &s->residueRight);
    frame->left = Round32(Extended(left) * 0.125L);
    frame->right = Round32(Extended(right) * 0.125L);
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
        frames[i].left = Round32(Extended(gain) * Extended(frames[i].left) + Tiny);
        frames[i].right = Round32(Extended(gain) * Extended(frames[i].right) + Tiny);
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
