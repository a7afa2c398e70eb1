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

// Adds the channel's output, times its send, into its target's phase input.
static void Route(SynthState *s, int c, float out) {
    const SongHeader &h = s->song.header;
    const int target = h.route[c] & 0x7F;
    if (target >= kChannels) return;
    // The first writer of a frame clears what the previous frame left.
    if (s->routeFresh[target] != 0) {
        s->phaseInput[target] = 0.0f;
        s->routeFresh[target] = 0;
    }
    Store32(s->phaseInput[target], Extended(out) * Extended(h.busSend[c]) + Extended(s->phaseInput[target]));
}

// The channel's panned contribution to the two sums, kept as lastLeft and
// lastRight for the residue.
static void Pan(SynthState *s, int c, float out, Extended p) {
    const SongHeader &h = s->song.header;
    const Extended v = MixValue(Extended(out) * Extended(h.mixLevel[c]));
    Store32(s->lastLeft[c], v * p);
    Store32(s->lastRight[c], (1.0L - p) * v);
}

// The left gain of the pan position, pan/255 as float32; only events change
// the position, so it is taken again only after a tick's events.
static float PanGain(const SynthState *s, int c) {
    return Round32(Extended(s->song.header.pan[c]) * constant::OneOver255);
}

// The sum plus the residue; the residue then decays by 0.9.
static Extended AddResidue(Extended sum, float *residue) {
    const Extended withResidue = synth::Narrow(sum + Extended(*residue));
    Store32(*residue, Extended(*residue) * constant::ResidueDecay);
    return withResidue;
}

// Channels from first on form a group up to (not including) the first one
// that an earlier member routes into: within a group nobody hears another
// member in the same frame, so the group's voices can step side by side.
static int GroupEnd(const SynthState *s, int first) {
    const SongHeader &h = s->song.header;
    int end = first + 1;
    for (; end < kChannels; ++end) {
        bool fed = false;
        for (int c = first; c < end; ++c) fed = fed || (h.route[c] & 0x7F) == end;
        if (fed) break;
    }
    return end;
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    // No event changes a route, so the grouping holds for the whole call.
    int groupEnds[kChannels];
    int groups = 0;
    for (int first = 0; first < kChannels; first = groupEnds[groups++]) groupEnds[groups] = GroupEnd(s, first);
    float panGain[kChannels];
    for (int c = 0; c < kChannels; ++c) panGain[c] = PanGain(s, c);

    for (std::int32_t i = 0; i < count; ++i) {
        synth::FillBytes(s->routeFresh, sizeof s->routeFresh, 1);
        Extended left = 0.0L;  // float32 values, kept in the x87 unit
        Extended right = 0.0L;
        int running = 0;
        const bool tickFrame = s->framesLeft == 0;
        float out[kChannels];
        for (int g = 0, first = 0; g < groups; first = groupEnds[g++]) {
            const int end = groupEnds[g];
            // A channel's events touch only that channel and the tempo and
            // residues, so the group's events may all come first, in order.
            if (tickFrame) {
                for (int c = first; c < end; ++c) {
                    running += ChannelEventStep(s, c) ? 1 : 0;
                    panGain[c] = PanGain(s, c);
                }
            }
            VoiceStepGroup(s, first, end, out);
            // Routing, panning and the sums each keep channel order; they
            // touch different fields, so they can run as separate passes.
            for (int c = first; c < end; ++c) Route(s, c, out[c]);
            const SongHeader &h = s->song.header;
            for (int c = first; c < end; ++c) {
                if (h.route[c] & 0x80) Pan(s, c, out[c], panGain[c]);
            }
            for (int c = first; c < end; ++c) {
                if (!(h.route[c] & 0x80)) continue;
                left = synth::Narrow(left + Extended(s->lastLeft[c]));
                right = synth::Narrow(right + Extended(s->lastRight[c]));
            }
            VoiceAdvanceGroup(s, first, end);
        }
        FrameTickStep(s, running);
        left = AddResidue(left, &s->residueLeft);
        right = AddResidue(right, &s->residueRight);
        Store32(frames[i].left, left * 0.125L);
        Store32(frames[i].right, right * 0.125L);
    }
}

}  // namespace compact::COMPACT_NS
