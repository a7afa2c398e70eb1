// What each of the 256 event codes does to its channel.
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/host_fpu.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;

namespace {

// Maps the byte range onto 0 to 1 with both ends reached: 255 gives exactly 1, whereas the filter
// fields, divided by 256, stop at 255/256.
float Over255(std::uint8_t a) { return Round32(Extended(a) / 255.0L); }

// a/256 is exact in float32.
void SetFilterField(SynthState *s, int c, float *field, std::uint8_t a) {
    *field = Round32(Extended(a) / 256.0L);
    // The feedbacks are derived from these fields, so they must be formed anew after a change;
    // cutoffA alone enters both. Division by 256 keeps cutoffA below 1, and with it the divisor
    // there above 0.
    ChannelFilterUpdate(&s->filters[c]);
}

// Scales the present increment, so successive bends compound. Up and then down by the same b
// leaves a factor of 1 - b * b, not the old pitch.
void Bend(SynthState *s, int c, std::uint8_t a, Extended sign) {
    const float b = Round32(Extended(a) * synth::k::BendUnit);
    s->pitchIncrement[c] = Round32((1.0L + sign * Extended(b)) * Extended(s->pitchIncrement[c]));
}

// Flag events accept exactly 0 and 1 and ignore anything else.
void SetFlag(std::uint8_t *flag, std::uint8_t a) {
    if (a < 2) *flag = a;
}

// 0 and 1 switch the line and leave its samples in place. 2 silences the ring but keeps the
// switch, positions, length and feedback; higher values do nothing.
void DelayMode(DelayLine *d, std::uint8_t a) {
    if (a < 2) {
        d->enabled = a;
    } else if (a == 2) {
        synth::FillBytes(d->samples, sizeof d->samples, 0);
    }
}

}  // namespace

void ApplyEvent(SynthState *s, int c, std::uint8_t code, std::uint8_t a) {
    if (code < 128) {
        NoteStart(s, c, code, a);
        return;
    }
    ChannelFilter &f = s->filters[c];
    ResonantVoice *voice = &s->voices[c];
    DelayLine &delay = s->delays[c];
    switch (code) {
    case synth::EV_NOTE_OFF:
        s->envelopeState[c] = synth::ENV_RELEASE;
        ResonantVoiceRelease(voice);
        VolumeRule(s, c, a);
        break;
    case synth::EV_VOLUME:
        VolumeRule(s, c, a);
        break;
    case synth::EV_TEMPO:
        if (a != 0) s->framesPerTick = std::int32_t(synth::FramesPerTick(a));  // tempo 0 has no length
        break;
    case synth::EV_END:
        s->deltaPos[c] = NULL_POS;
        break;
    case synth::EV_BEND_DOWN:
        Bend(s, c, a, -1.0L);
        break;
    case synth::EV_BEND_UP:
        Bend(s, c, a, 1.0L);
        break;
    case synth::EV_PAN:
        s->image.header.pan[c] = a;
        break;
    case synth::EV_CUTOFF_A:
        SetFilterField(s, c, &f.cutoffA, a);
        break;
    case synth::EV_CUTOFF_B:
        SetFilterField(s, c, &f.cutoffB, a);
        break;
    case synth::EV_RESONANCE_A:
        SetFilterField(s, c, &f.resonanceA, a);
        break;
    case synth::EV_RESONANCE_B:
        SetFilterField(s, c, &f.resonanceB, a);
        break;
    case synth::EV_PHASE:
        // a counts 256ths of a turn: 64 gives 0.25 * 2 * pi, a quarter turn.
        s->phase[c] = Round32(Extended(Round32(Extended(a) / 256.0L)) * 2.0L * synth::k::Pi);
        break;
    case synth::EV_PITCH:
        SetNotePitch(s, c, a);
        break;
    case synth::EV_LOOP:
        // The positions already point past this entry.
        s->deltaLoop[c] = s->deltaPos[c];
        // The three streams are marked together so that they stay in step. Until the first such
        // event the marks hold the header's offsets from SynthInit.
        s->eventLoop[c] = s->eventPos[c];
        s->argumentLoop[c] = s->argumentPos[c];
        break;
    case synth::EV_SELF_MOD:
        s->selfMod[c] = Over255(a);
        break;
    case synth::EV_FINE_TUNE:
        // Centred on 128: 0 gives -128, 128 gives 0 and 255 gives 127.
        s->fineTune[c] = std::int32_t(a) - 128;
        SetNotePitch(s, c, s->currentNote[c]);
        break;
    case synth::EV_DETUNE:
        s->detuneDivisor[c] = std::int32_t(a) - 128;
        SetNotePitch(s, c, s->currentNote[c]);
        break;
    case synth::EV_TAP_FILTER:
        // The filter bank indexes its sets with this value less 1, so 1 picks the first; a value
        // past the last set leaves the selection as it was.
        if (a <= TAP_FILTER_SETS) s->tapFilterSelect[c] = a;
        break;
    case synth::EV_WAVEFORM:
        s->waveform[c] = a;
        break;
    case synth::EV_COPY_CHANNEL:
        // The event's own channel is the destination. The mask keeps the source within 0 to 15, so
        // 18 copies from channel 2.
        ChannelCopy(s, c, a & 15);
        break;
    case synth::EV_RES_SHAPE:
        voice->shape = a;
        break;
    case synth::EV_RES_CUTOFF:
        ResonantVoiceSetCutoff(voice, Over255(a));
        break;
    case synth::EV_RES_RESONANCE:
        ResonantVoiceSetResonance(voice, Over255(a));
        break;
    case synth::EV_RES_SWEEP_DEPTH:
        ResonantVoiceSetSweepDepth(voice, Over255(a));
        break;
    case synth::EV_SLIDE_TIME:
        voice->slideTime = Over255(a);
        break;
    case synth::EV_ACCENT_ON:
        SetFlag(&voice->accentOn, a);
        break;
    case synth::EV_SLIDE_ON:
        SetFlag(&voice->slideOn, a);
        break;
    case synth::EV_ACCENT:
        voice->accent = Over255(a);
        break;
    case synth::EV_DRIVE:
        // The gain is a / 2 + 1, so 3 gives 2.5; 0 skips the stage.
        s->drive[c] = a;
        break;
    case synth::EV_CLIP:
        SetFlag(&s->clip[c], a);
        break;
    case synth::EV_DELAY_MODE:
        DelayMode(&delay, a);
        break;
    case synth::EV_DELAY_FEEDBACK:
        delay.feedback = Over255(a);
        break;
    case synth::EV_DELAY_TICKS:
        // Uses the tempo of this moment: a later EV_TEMPO does not rescale the length. The product
        // may wrap, as the ring position is masked anyway.
        delay.length = std::int32_t(std::uint32_t(a) * std::uint32_t(s->framesPerTick));
        break;
    case synth::EV_DELAY_DIVIDE:
        // Divides the length in force, so it belongs after EV_DELAY_TICKS, and repeats compound.
        // The divisor runs from 1 to 256: a = 3 turns 1000 frames into 250.
        delay.length = delay.length / (std::int32_t(a) + 1);
        break;
    case synth::EV_RES_CUT:
        SetFlag(&voice->cutOnRelease, a);
        break;
    case synth::EV_DELAY_MOD:
        // Scales the bus modulation m to (1 + m) * (a + 1) * 64 extra frames: a = 3 and m = 0.5
        // add 384.
        s->delayModDepth[c] = a;
        break;
    case synth::EV_TRIGGER:
        TriggerStart(s, c, a);
        break;
    case synth::EV_CALLBACK:
        if (s->eventCallback != nullptr) {
            const synth::HostCallScope hostMode;  // the host's routine runs under the host's mode
            s->eventCallback(c, a);
        }
        break;
    default:
        break;  // no action: a pure wait
    }
}

}  // namespace extended
