// The extended engine's sound, written down one channel at a time: the frame
// loop, the voice step and advance, and the stages behind the band-pass. All
// arithmetic is x87 extended precision under the engine's control word; each
// value is rounded to float32 (or float64) where it is stored, and 1e-24 is
// added exactly where the sound takes it. The renderer (voice.cpp,
// filter_bank.cpp, mixer.cpp) must give these bits.
#include "synth/codes.h"
#include "synth/envelope.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"
#include "synth/waveform.h"

namespace extended::reference {

using synth::Abs;
using synth::Extended;
using synth::Round32;
using synth::k::Tiny;

// Tap filter, drive, clip and delay line, in this order, on the sample in place.
void FilterBankDelayStep(SynthState *s, int c, float *sample) {
    float x = *sample;

    // Tap filter: c0 times the input plus c1..c10 times the set's last ten
    // outputs, newest first, summed in this order without a store.
    const std::int32_t set = s->tapFilterSelect[c];
    if (set != 0) {
        const double *coefficient = TAP_FILTER_COEFFICIENTS[set - 1];
        double *history = s->tapHistory[c][set - 1];
        Extended acc = Extended(coefficient[0]) * Extended(x);
        for (int i = 0; i < TAP_FILTER_ORDER; ++i) acc = acc + Extended(coefficient[i + 1]) * Extended(history[i]);
        x = Round32(acc + Tiny);
        for (int i = TAP_FILTER_ORDER - 1; i > 0; --i) history[i] = history[i - 1];
        history[0] = synth::Round64(Extended(x));  // exact: a float32 value
    }

    // Drive: a gain of 1 + drive / 2.
    const std::uint8_t drive = s->drive[c];
    if (drive != 0) x = Round32((Extended(drive) * 0.5L + 1.0L) * Extended(x));

    // Clip to [-1, 1]; a NaN becomes -1.
    if (s->clip[c] != 0) {
        if (!(x >= -1.0f)) x = -1.0f;
        if (x > 1.0f) x = 1.0f;
    }

    // Delay line: a feedback echo y[t] = x[t] + feedback * y[t - n], the
    // delayed sample read before the new one is written.
    DelayLine &d = s->delays[c];
    if (d.enabled != 0) {
        d.readPos = std::int32_t((std::uint32_t(d.readPos) + 1u) & DELAY_RING_MASK);
        std::uint32_t n = std::uint32_t(d.length);
        // Bus 5 modulates the length; 0 and NaN leave it.
        const float m = s->bus[5][c];
        if (!(m == 0.0f || m != m)) {
            const float v = Round32((1.0L + Extended(m)) * Extended((s->delayModDepth[c] + 1) * 64));
            n += std::uint32_t(synth::Trunc(v));
        }
        d.writePos = std::int32_t((std::uint32_t(d.readPos) + n) & DELAY_RING_MASK);
        x = Round32(Extended(d.samples[d.readPos]) * Extended(d.feedback) + Extended(x));
        d.samples[d.writePos] = x;
    }

    *sample = x;
}

// Channel c's sample of this frame, before its routing and mix.
float ExtendedVoiceStep(SynthState *s, int c) {
    ChannelFilter &f = s->filters[c];

    // Phase modulation by the channel's own last output and by bus 0.
    const float pm = Round32(Extended(s->lastOutput[c]) * Extended(s->selfMod[c]) + Extended(s->bus[0][c]));
    const float x = synth::Frac(Round32(Extended(s->phase[c]) + Extended(pm)));

    // The oscillator; the resonant voice keeps its own phase and takes pm.
    const std::uint8_t waveform = s->waveform[c];
    const float o = waveform == synth::WAVE_RESONANT
                        ? ResonantVoiceSample(&s->voices[c], pm, s->pitchIncrement[c])
                        : synth::WaveformValue(waveform, x);

    // Amplitude stages: bus 3 added and |bus 4| taken off the oscillator,
    // then amplitude, velocity and this frame's envelope level, then the
    // gains of bus 1 (signed) and bus 2 (its magnitude).
    float v = Round32((Extended(o) + Extended(s->bus[3][c])) - Abs(s->bus[4][c]));
    v = Round32(((Extended(v) * Extended(s->amplitude[c])) * Extended(s->velocity[c])) *
                    Extended(s->envelopeLevel[c]) +
                Tiny);
    v = Round32(Abs(s->bus[2][c]) * (Extended(v) * Extended(s->bus[1][c])));

    // Band-pass: stage A's low-pass minus stage B's low-pass of it. Each
    // pole is stored before the next line reads it.
    f.poleA1 = Round32(((Extended(v) - Extended(f.poleA1)) + (Extended(f.poleA1) - Extended(f.poleA2)) *
                                                                 Extended(f.feedbackA)) *
                           Extended(f.cutoffA) +
                       Extended(f.poleA1) + Tiny);
    f.poleA2 = Round32((Extended(f.poleA1) - Extended(f.poleA2)) * Extended(f.cutoffA) + Extended(f.poleA2) + Tiny);
    f.poleB1 = Round32(((Extended(f.poleA2) - Extended(f.poleB1)) + (Extended(f.poleB1) - Extended(f.poleB2)) *
                                                                         Extended(f.feedbackB)) *
                           Extended(f.cutoffB) +
                       Extended(f.poleB1) + Tiny);
    f.poleB2 = Round32((Extended(f.poleB1) - Extended(f.poleB2)) * Extended(f.cutoffB) + Extended(f.poleB2) + Tiny);
    float sample = Round32(Extended(f.poleA2) - Extended(f.poleB2));

    // Self-modulation hears the band-pass, never the stages behind it.
    s->lastOutput[c] = sample;
    FilterBankDelayStep(s, c, &sample);

    // The envelope moves after this frame's level has been used.
    synth::EnvelopeUpdate<synth::LevelTiny::Yes>(s, c);
    return sample;
}

// Channel c on to the next frame, after its routing and mix.
void ExtendedVoiceAdvance(SynthState *s, int c) {
    // The unmodulated phase: modulation never accumulates into it.
    s->phase[c] = synth::Frac(Round32(Extended(s->phase[c]) + Extended(s->pitchIncrement[c])));
    s->pitchIncrement[c] = Round32(Extended(s->pitchIncrement[c]) * Extended(s->latchedPitchSlide[c]) + Tiny);
    s->amplitude[c] = Round32(Extended(s->amplitude[c]) * Extended(s->latchedAmplitudeDecay[c]) + Tiny);
}

// The first writer of a bus slot in a frame replaces its old value; later
// writers of the same frame add to it.
static void BusSend(SynthState *s, int c, float x) {
    const std::uint8_t route = s->image.header.route[c];
    const int b = (route >> 4) & 7;
    const int slot = route & 15;
    if ((s->busWritten[slot] & (1u << b)) == 0) {
        s->bus[b][slot] = 0.0f;
        s->busWritten[slot] = std::uint8_t(s->busWritten[slot] | (1u << b));
    }
    s->bus[b][slot] = Round32(Extended(x) * Extended(s->image.header.busSend[c]) + Extended(s->bus[b][slot]));
}

// Pan 255 is fully left, 0 fully right. The channel's last contribution to
// each side, plus 1e-24, is kept for the residues of its next note start.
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

// A linear ramp over the whole block when the play state changes: up from 0
// on start, down from 1 on stop, one step short of the target.
void BlockFade(SynthState *s, StereoFrame *frames, std::int32_t count) {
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

void RenderFrame(SynthState *s, StereoFrame *frame) {
    const SongHeader &h = s->image.header;
    synth::FillBytes(s->busWritten, sizeof s->busWritten, 0);
    float left = 0.0f;
    float right = 0.0f;
    int running = 0;
    for (int c = 0; c < kChannels; ++c) {
        // A channel's due events come just before its own voice step.
        if (s->framesLeft == 0 && ChannelEventStep(s, c)) ++running;
        const float x = ExtendedVoiceStep(s, c);
        if (h.route[c] != ROUTE_MIX_ONLY) BusSend(s, c, x);
        if ((h.route[c] & 0x80) != 0) StereoSend(s, c, x, &left, &right);
        ExtendedVoiceAdvance(s, c);
    }
    FrameTickStep(s, running);

    // The residues of cut-off notes fade by 0.9 per frame.
    left = Round32(Extended(left) + Extended(s->residueLeft));
    s->residueLeft = Round32(synth::k::ResidueDecay * Extended(s->residueLeft) + Tiny);
    right = Round32(Extended(right) + Extended(s->residueRight));
    s->residueRight = Round32(synth::k::ResidueDecay * Extended(s->residueRight) + Tiny);
    frame->left = Round32(Extended(left) * 0.125L);
    frame->right = Round32(Extended(right) * 0.125L);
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

}  // namespace extended::reference
