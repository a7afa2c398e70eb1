// EV_COPY_CHANNEL: one channel takes another's sound settings, not its
// playing state.
#include "synth/extended/state.h"
#include "synth/header_fields.h"

namespace extended {

void ChannelCopy(SynthState *s, int d, int src) {
    s->waveform[d] = s->waveform[src];
    // The header's sound settings: all but the pan and the stream offsets.
    for (const synth::HeaderField &f : synth::HEADER_FIELDS) {
        if (f.copiedWithChannel) synth::CopyHeaderField(s->image.header, f, d, src);
    }

    // All ten values, poles included, then the feedbacks for the destination.
    s->filters[d] = s->filters[src];
    ChannelFilterUpdate(&s->filters[d]);

    s->tapFilterSelect[d] = s->tapFilterSelect[src];
    s->fineTune[d] = s->fineTune[src];
    s->detuneDivisor[d] = s->detuneDivisor[src];

    // A sounding note takes the copied tuning.
    if (s->currentNote[d] < 128) SetNotePitch(s, d, s->currentNote[d]);
}

}  // namespace extended
