// EV_COPY_CHANNEL: one channel takes another's sound settings, not its
// playing state.
#include "synth/extended/state.h"

namespace extended {

void ChannelCopy(SynthState *s, int d, int src) {
    SongHeader &h = s->image.header;
    s->waveform[d] = s->waveform[src];
    h.initialWaveform[d] = h.initialWaveform[src];

    h.noteAmplitude[d] = h.noteAmplitude[src];
    h.amplitudeDecay[d] = h.amplitudeDecay[src];
    h.pitchSlide[d] = h.pitchSlide[src];
    h.mixLevel[d] = h.mixLevel[src];
    h.busSend[d] = h.busSend[src];
    h.attackStep[d] = h.attackStep[src];
    h.decayStep[d] = h.decayStep[src];
    h.sustainLevel[d] = h.sustainLevel[src];
    h.releaseStep[d] = h.releaseStep[src];
    h.sustainHold[d] = h.sustainHold[src];
    h.route[d] = h.route[src];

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
