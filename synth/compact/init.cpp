// Set-up of a compact state from a song image, the stream rewind and the
// filter feedback update.
#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;

void ChannelFilterUpdate(ChannelFilter *f) {
    // Both feedbacks use stage A's cutoff; cutoffA <= 255/256 keeps the divisor non-zero.
    const Extended openA = 1.0L - Extended(f->cutoffA);
    f->feedbackA = Round32(Extended(f->resonanceA) + Extended(f->resonanceA) / openA);
    f->feedbackB = Round32(Extended(f->resonanceB) + Extended(f->resonanceB) / openA);
}

static void BindToStreamStarts(SynthState *s, int c, StreamPos *delta, StreamPos *event,
                               StreamPos *argument) {
    const SongHeader &h = s->image.header;
    delta[c] = StreamPos(h.deltaStreamOffset[c]);
    event[c] = StreamPos(h.eventStreamOffset[c]);
    argument[c] = StreamPos(h.argumentStreamOffset[c]);
}

static void ResetFilters(SynthState *s) {
    for (int c = 0; c < kChannels; ++c) {
        s->filters[c].cutoffA = synth::INITIAL_CUTOFF_A;
        ChannelFilterUpdate(&s->filters[c]);
    }
}

#if !defined(COMPACT_BUILD_REV2)

void SynthRestart(SynthState *s) { synth::RestartAtLoopPoints(s); }

bool ChannelStaysEnded(const SynthState *s, int c) {
    return s->deltaPos[c] == NULL_POS && s->deltaLoop[c] == NULL_POS;
}

void SynthInit(SynthState *s, const std::uint8_t *image, std::uint32_t length) {
    if (length > SONG_AREA_SIZE) length = SONG_AREA_SIZE;
    synth::FillBytes(s, sizeof *s, 0);
    synth::CopyBytes(image, s->image.bytes, length);
    for (int c = 0; c < kChannels; ++c) {
        if (ChannelUsed(s, c)) BindToStreamStarts(s, c, s->deltaLoop, s->eventLoop, s->argumentLoop);
    }
    ResetFilters(s);
    SynthRestart(s);
}

#else

// The second revision has no loop points: a restart binds every used channel
// to the start of its streams again.
void SynthRestart(SynthState *s) {
    for (int c = 0; c < kChannels; ++c) {
        if (!ChannelUsed(s, c)) continue;
        BindToStreamStarts(s, c, s->deltaPos, s->eventPos, s->argumentPos);
        s->tickCounter[c] = 0;
    }
}

bool ChannelStaysEnded(const SynthState *s, int c) { return s->deltaPos[c] == NULL_POS && !ChannelUsed(s, c); }

void SynthInit(SynthState *s, const std::uint8_t *image, std::uint32_t length) {
    if (length > SONG_AREA_SIZE) length = SONG_AREA_SIZE;
    synth::FillBytes(s, sizeof *s, 0);
    synth::CopyBytes(image, s->image.bytes, length);
    SynthRestart(s);
    ResetFilters(s);
}

#endif

}  // namespace compact::COMPACT_NS
