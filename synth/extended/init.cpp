// Set-up of an extended state from a song image, the stream rewind and the
// filter feedback update.
#include "synth/extended/state.h"

#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;

void ChannelFilterUpdate(ChannelFilter *f) {
    // Both feedbacks use stage A's cutoff; cutoffA <= 255/256 keeps the divisor non-zero.
    const Extended openA = 1.0L - Extended(f->cutoffA);
    f->feedbackA = Round32(Extended(f->resonanceA) + Extended(f->resonanceA) / openA + synth::k::Tiny);
    f->feedbackB = Round32(Extended(f->resonanceB) + Extended(f->resonanceB) / openA + synth::k::Tiny);
}

void SynthRestart(SynthState *s) { synth::RestartAtLoopPoints(s); }

void SynthInit(SynthState *s, const std::uint8_t *image, std::uint32_t length) {
    // Never more than the image area: nothing of an oversized image reaches
    // the run-time fields (the callback pointer among them).
    if (length > IMAGE_AREA_SIZE) length = IMAGE_AREA_SIZE;
    synth::FillBytes(s, sizeof *s, 0);
    synth::CopyBytes(image, s->image.bytes, length);
    const SongHeader &h = s->image.header;
    for (int c = 0; c < kChannels; ++c) s->currentNote[c] = NO_NOTE;
    for (int c = 0; c < kChannels; ++c) {
        ResonantVoiceReset(&s->voices[c], 44100.0);
        // Buses 1 and 2 multiply the channel's signal: neutral until written.
        s->bus[1][c] = 1.0f;
        s->bus[2][c] = 1.0f;
        s->waveform[c] = h.initialWaveform[c];
    }
    for (int c = 0; c < kChannels; ++c) {
        if (h.deltaStreamOffset[c] >= 1) {
            s->deltaLoop[c] = StreamPos(h.deltaStreamOffset[c]);
            s->eventLoop[c] = StreamPos(h.eventStreamOffset[c]);
            s->argumentLoop[c] = StreamPos(h.argumentStreamOffset[c]);
        }
        s->filters[c].cutoffA = synth::INITIAL_CUTOFF_A;
        ChannelFilterUpdate(&s->filters[c]);
    }
    SynthRestart(s);
    s->playing = 0;
    s->playRequest = 0;
}

}  // namespace extended
