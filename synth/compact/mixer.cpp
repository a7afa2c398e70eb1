// The frame loop: sequencer, voices, phase routing, panned mix, residue and
// the master scale of 1/8.
#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;
using synth::Store32;

// The panned value: the tune6 build keeps it at working precision.
static Extended MixValue(Extended product) {
    if constexpr (kTune6) return product;
    return synth::Narrow(product);
}

static void RouteAndMix(SynthState *s, int c, float out, float *left, float *right) {
    const SongHeader &h = s->song.header;
    const int target = h.route[c] & 0x7F;
    if (target < kChannels) {
        // The first writer of a frame clears what the previous frame left.
        if (s->routeFresh[target] != 0) {
            s->phaseInput[target] = 0.0f;
            s->routeFresh[target] = 0;
        }
        Store32(s->phaseInput[target], Extended(out) * Extended(h.busSend[c]) + Extended(s->phaseInput[target]));
    }
    if (h.route[c] & 0x80) {
        const Extended v = MixValue(Extended(out) * Extended(h.mixLevel[c]));
        const Extended p = synth::Narrow(Extended(h.pan[c]) * constant::OneOver255);
        *left = Round32(Extended(*left) + Store32(s->lastLeft[c], v * p));
        *right = Round32(Extended(*right) + Store32(s->lastRight[c], (1.0L - p) * v));
    }
}

static float AddResidue(float sum, float *residue) {
    const float withResidue = Round32(Extended(sum) + Extended(*residue));
    *residue = Round32(Extended(*residue) * constant::ResidueDecay);
    return withResidue;
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        synth::FillBytes(s->routeFresh, sizeof s->routeFresh, 1);
        float left = 0.0f;
        float right = 0.0f;
        int running = 0;
        const bool tickFrame = s->framesLeft == 0;
        for (int c = 0; c < kChannels; ++c) {
            if (tickFrame && ChannelEventStep(s, c)) ++running;
            const float out = VoiceStep(s, c);
            RouteAndMix(s, c, out, &left, &right);
            VoiceAdvance(s, c);
        }
        FrameTickStep(s, running);
        left = AddResidue(left, &s->residueLeft);
        right = AddResidue(right, &s->residueRight);
        frames[i].left = Round32(Extended(left) * 0.125L);
        frames[i].right = Round32(Extended(right) * 0.125L);
    }
}

}  // namespace compact::COMPACT_NS
