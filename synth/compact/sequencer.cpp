// The tick clock and the reading and applying of each channel's events.
#include "synth/codes.h"
#include "synth/compact/state.h"
#include "synth/stream_reader.h"

namespace compact::COMPACT_NS {

using synth::Extended;
using synth::Round32;

// Note 45 gives exponent 0 and so A440Increment itself; note 57 gives exponent 1 and doubles it.
// The increment is overwritten, so earlier bends and slides are lost.
void SetPitch(SynthState *s, int c, int note) {
    const float e = Round32(Extended(note - 45) * constant::OneTwelfth);
    Extended power = synth::Power(2.0f, e);
    // This build rounds the power to float32 before the product as well as after; the extra
    // rounding can change the last bit.
    if constexpr (kRev1Tune6) power = Round32(power);
    s->pitchIncrement[c] = Round32(power * constant::A440Increment);
}

// 64 is full velocity and 32 is 0.5. Anything above 64 leaves the velocity as it was, which keeps
// it within [0, 1].
static void VolumeRule(SynthState *s, int c, std::uint8_t a) {
    if (a <= 64) s->velocity[c] = Round32(Extended(a) * 0.015625L);
}

static void NoteStart(SynthState *s, int c, int note) {
    // The cut-off note's last mix contribution fades on in the residue.
    s->residueLeft = Round32(Extended(s->residueLeft) + Extended(s->lastLeft[c]));
    s->residueRight = Round32(Extended(s->residueRight) + Extended(s->lastRight[c]));
    s->lastLeft[c] = 0.0f;
    s->lastRight[c] = 0.0f;
    SetPitch(s, c, note);
    const SongHeader &h = s->image.header;
    s->latchedPitchSlide[c] = h.pitchSlide[c];
    // VoiceAdvance decays the amplitude in place every frame, so each note must reload it from the
    // header.
    s->amplitude[c] = h.noteAmplitude[c];
    s->latchedAmplitudeDecay[c] = h.amplitudeDecay[c];
    s->envelopeState[c] = synth::ENV_ATTACK;
    s->envelopeLevel[c] = 0.0f;
}

// Scales the current increment, so bends compound: down then up by the same a leaves a factor of
// about 1 - g * g, not 1.
static void Bend(SynthState *s, int c, std::uint8_t a, Extended sign) {
    const float g = Round32(Extended(a) * constant::BendUnit);
    s->pitchIncrement[c] = Round32((1.0L + sign * Extended(g)) * Extended(s->pitchIncrement[c]));
}

static void SetFilterField(SynthState *s, float *field, std::uint8_t a, int c) {
    *field = Round32(Extended(a) / 256.0L);  // exact
    // The feedbacks depend on cutoff and resonance, so they are updated after every write. As a is
    // at most 255, the cutoff stays at or below 255/256 and 1 - cutoff never reaches zero.
    ChannelFilterUpdate(&s->filters[c]);
}

static void ApplyEvent(SynthState *s, int c, std::uint8_t code, std::uint8_t a) {
    if (code < 128) {
        // Code 0 is a note only in the rev1_tune6 build; the other builds skip it whole.
        if (code == 0 && !kRev1Tune6) return;
        NoteStart(s, c, code);
        VolumeRule(s, c, a);
        return;
    }
    ChannelFilter &f = s->filters[c];
    switch (code) {
    case synth::EV_NOTE_OFF:
        s->envelopeState[c] = synth::ENV_RELEASE;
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
        // Written into the state's own copy of the header, so it outlasts the current note.
        s->image.header.pan[c] = a;
        break;
    case synth::EV_CUTOFF_A:
        SetFilterField(s, &f.cutoffA, a, c);
        break;
    case synth::EV_CUTOFF_B:
        SetFilterField(s, &f.cutoffB, a, c);
        break;
    case synth::EV_RESONANCE_A:
        SetFilterField(s, &f.resonanceA, a, c);
        break;
    case synth::EV_RESONANCE_B:
        SetFilterField(s, &f.resonanceB, a, c);
        break;
    case synth::EV_PHASE:
        s->phase[c] = Round32(Extended(a) / 256.0L * constant::TwoPi);
        break;
    case synth::EV_PITCH:
        // Envelope, amplitude and latched slide carry on; only the increment changes.
        SetPitch(s, c, a);
        break;
#if !defined(COMPACT_BUILD_REV2)
    case synth::EV_LOOP:
        // The three streams advance separately, so their positions are saved together to stay in
        // step.
        s->deltaLoop[c] = s->deltaPos[c];
        s->eventLoop[c] = s->eventPos[c];
        s->argumentLoop[c] = s->argumentPos[c];
        break;
#endif
    default:
        break;  // no action: a pure wait
    }
}

bool ChannelEventStep(SynthState *s, int c) { return synth::ChannelEventStep<ApplyEvent>(s, c); }

void FrameTickStep(SynthState *s, int runningCount) { synth::FrameTickStep<SynthRestart>(s, runningCount); }

}  // namespace compact::COMPACT_NS
