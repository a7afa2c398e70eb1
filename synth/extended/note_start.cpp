// Note and trigger starts, and the pitch of a note with fine tune and detune.
#include "synth/codes.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;

void SetNotePitch(SynthState *s, int c, int note) {
    s->currentNote[c] = std::uint8_t(note);
    // Semitones from note 45 (440 Hz), from exact integers, divided by 12.
    Extended semitones = Extended(note - 45) + Extended(s->fineTune[c]) / 128.0L;
    if (s->detuneDivisor[c] != 0) semitones = semitones + 1.0L / Extended(s->detuneDivisor[c]);
    const float e = Round32(semitones / 12.0L);
    s->pitchIncrement[c] = Round32(synth::Power(2.0f, e) * synth::k::A440Increment);
    ResonantVoiceStart(&s->voices[c]);
}

void VolumeRule(SynthState *s, int c, std::uint8_t a) {
    if (a <= 64) s->velocity[c] = Round32(Extended(a) / 64.0L);
}

// The cut-off sound's last mix contribution fades on in the master residues.
static void HandOverToResidues(SynthState *s, int c) {
    s->residueLeft = Round32(Extended(s->residueLeft) + Extended(s->lastLeft[c]));
    s->residueRight = Round32(Extended(s->residueRight) + Extended(s->lastRight[c]));
    s->lastLeft[c] = 0.0f;
    s->lastRight[c] = 0.0f;
}

static void LatchAndRestartEnvelope(SynthState *s, int c) {
    const SongHeader &h = s->image.header;
    s->latchedPitchSlide[c] = h.pitchSlide[c];
    s->amplitude[c] = h.noteAmplitude[c];
    s->latchedAmplitudeDecay[c] = h.amplitudeDecay[c];
    s->envelopeState[c] = synth::ENV_ATTACK;
    // An attack step of exactly zero starts the note at full level.
    s->envelopeLevel[c] = h.attackStep[c] == 0.0f ? 1.0f : 0.0f;
}

void NoteStart(SynthState *s, int c, int note, std::uint8_t argument) {
    HandOverToResidues(s, c);
    SetNotePitch(s, c, note);
    LatchAndRestartEnvelope(s, c);
    VolumeRule(s, c, argument);
}

// A note start at 44100 / (a + 1) cycles per frame, without the note's
// tuning; the resonant voice restarts last and the velocity stays.
void TriggerStart(SynthState *s, int c, std::uint8_t argument) {
    HandOverToResidues(s, c);
    s->currentNote[c] = 0;
    s->pitchIncrement[c] = Round32(44100.0L / Extended(std::int32_t(argument) + 1));
    LatchAndRestartEnvelope(s, c);
    ResonantVoiceStart(&s->voices[c]);
}

}  // namespace extended
