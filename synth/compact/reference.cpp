// The compact engine as it is defined: one channel at a time, every step in
// the frame's order, each value stored where the engine stores it, in the
// x87 unit alone. The renderer (voice.cpp, mixer.cpp) must give its every bit.
#include "synth/compact/state.h"
#include "synth/envelope.h"
#include "synth/numeric.h"
#include "synth/waveform.h"

namespace compact::COMPACT_NS::reference {

using synth::Extended;
using synth::Round32;
using synth::Store32;
// constant:: holds the build's constants; the rev1_tune6 build holds them as float32.

// x - trunc(x) of a phase sum already stored as float32.
static float PhaseFrac(float sum) {
    // The rev1_tune6 build takes trunc(x) through a 32-bit integer.
    if constexpr (kRev1Tune6) return Round32(synth::FracThroughInt32(sum));
    return synth::Frac(sum);
}

float VoiceStep(SynthState *s, int c) {
    const SongHeader &h = s->image.header;
    ChannelFilter &f = s->filters[c];

    // Oscillator: the phase pushed by the routed signal.
    const float x = PhaseFrac(Round32(Extended(s->phase[c]) + Extended(s->phaseInput[c])));
    const float w = synth::WaveformValue(h.initialWaveform[c], x, constant::Pi);

    // Filter input, with the envelope level the previous frame left.
    Extended in = Extended(w) * Extended(s->amplitude[c]) * Extended(s->velocity[c]) * Extended(s->envelopeLevel[c]);
    // The rev1_tune6 build keeps it at working precision.
    if constexpr (!kRev1Tune6) in = synth::Narrow(in);

    // Stage A, then stage B on stage A's new low-pass; each pole is stored
    // before the next line reads it.
    Store32(f.poleA1, Extended(f.poleA1) + ((in - Extended(f.poleA1)) +
                                            (Extended(f.poleA1) - Extended(f.poleA2)) * Extended(f.feedbackA)) *
                                               Extended(f.cutoffA));
    Store32(f.poleA2, Extended(f.poleA2) + (Extended(f.poleA1) - Extended(f.poleA2)) * Extended(f.cutoffA));
    Store32(f.poleB1, Extended(f.poleB1) + ((Extended(f.poleA2) - Extended(f.poleB1)) +
                                            (Extended(f.poleB1) - Extended(f.poleB2)) * Extended(f.feedbackB)) *
                                               Extended(f.cutoffB));
    Store32(f.poleB2, Extended(f.poleB2) + (Extended(f.poleB1) - Extended(f.poleB2)) * Extended(f.cutoffB));

    // The band between the two cutoffs: A's low-pass less B's low-pass of it.
    const float out = Round32(Extended(f.poleA2) - Extended(f.poleB2));

    synth::EnvelopeUpdate<synth::LevelTiny::No>(s, c);
    return out;
}

void VoiceAdvance(SynthState *s, int c) {
    s->phase[c] = PhaseFrac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
    s->pitchIncrement[c] = Round32(Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]));
    s->amplitude[c] = Round32(Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]));
}

// Adds the channel's output, times its send, into its target's phase input.
static void Route(SynthState *s, int c, float out) {
    const SongHeader &h = s->image.header;
    const int t = h.route[c] & 0x7F;
    if (t >= kChannels) return;  // 16 to 127: no target
    // The first source of a frame clears the sum the previous frame left,
    // so a target hears either this frame's lower sources or the previous
    // frame's higher ones, never both.
    if (s->routeFresh[t] != 0) {
        s->phaseInput[t] = 0.0f;
        s->routeFresh[t] = 0;
    }
    s->phaseInput[t] = Round32(Extended(out) * Extended(h.busSend[c]) + Extended(s->phaseInput[t]));
}

// Pans a heard channel's output into the sums, keeping its two terms for
// the residue of a note that cuts it off.
static void Mix(SynthState *s, int c, float out, float *left, float *right) {
    const SongHeader &h = s->image.header;
    Extended v = Extended(out) * Extended(h.mixLevel[c]);
    // The rev1_tune6 build keeps the panned value at working precision.
    if constexpr (!kRev1Tune6) v = synth::Narrow(v);
    const float p = Round32(Extended(h.pan[c]) * constant::OneOver255);
    s->lastLeft[c] = Round32(v * Extended(p));
    *left = Round32(Extended(*left) + Extended(s->lastLeft[c]));
    s->lastRight[c] = Round32((1.0L - Extended(p)) * v);
    *right = Round32(Extended(*right) + Extended(s->lastRight[c]));
}

// The sum plus the residue, which then fades by 0.9.
static float AddResidue(float sum, float *residue) {
    const float withResidue = Round32(Extended(sum) + Extended(*residue));
    *residue = Round32(Extended(*residue) * constant::ResidueDecay);
    return withResidue;
}

void RenderFrame(SynthState *s, StereoFrame *frame) {
    synth::FillBytes(s->routeFresh, sizeof s->routeFresh, 1);
    float left = 0.0f;
    float right = 0.0f;
    int running = 0;
    for (int c = 0; c < kChannels; ++c) {
        // Events come before the channel's own sample, after those of the channels below.
        if (s->framesLeft == 0 && ChannelEventStep(s, c)) ++running;
        const float out = VoiceStep(s, c);
        Route(s, c, out);
        if ((s->image.header.route[c] & 0x80) != 0) Mix(s, c, out, &left, &right);
        VoiceAdvance(s, c);
    }
    FrameTickStep(s, running);
    left = AddResidue(left, &s->residueLeft);
    right = AddResidue(right, &s->residueRight);
    frame->left = Round32(Extended(left) * 0.125L);
    frame->right = Round32(Extended(right) * 0.125L);
}

void SynthRender(SynthState *s, StereoFrame *frames, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) RenderFrame(s, &frames[i]);
}

}  // namespace compact::COMPACT_NS::reference
