// EV_COPY_CHANNEL: which settings move from one channel to another, which
// stay, and a copy onto itself.
#include <gtest/gtest.h>

#include <cstring>

#include "synth/codes.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using extended::SynthState;
using namespace synth;

// The fixture has the name of the function under test, so the tests call that one as
// extended::ChannelCopy.
class ChannelCopy : public EngineFpuTest {};

// Channels 3 (the source) and 5 (the destination) with different settings
// everywhere, both sounding, rendered into the middle of a note.
std::unique_ptr<SynthState> TwoDifferentChannels() {
    auto song = fixture::PlainSong();
    auto &h = song.header;
    h.initialWaveform[3] = WAVE_SAW_DOWN;
    h.route[3] = 0x92;
    h.busSend[3] = 0.3f;
    h.mixLevel[3] = 0.6f;
    h.noteAmplitude[3] = 0.7f;
    h.amplitudeDecay[3] = 0.9999f;
    h.pitchSlide[3] = 1.00001f;
    h.pan[3] = 17;
    h.attackStep[3] = 0.02f;
    h.decayStep[3] = -0.003f;
    h.sustainLevel[3] = 0.4f;
    h.sustainHold[3] = 0;
    h.releaseStep[3] = -0.004f;
    // Channel 3 sets the values a copy could carry over. The tuning arguments are offset by 128,
    // so 140 arrives as a fine tune of 12 and 131 as a detune divisor of 3.
    song.streams[3] = {{0, EV_CUTOFF_A, 100}, {0, EV_CUTOFF_B, 50},  {0, EV_RESONANCE_A, 40},
                       {0, EV_RESONANCE_B, 20}, {0, EV_TAP_FILTER, 2}, {0, EV_FINE_TUNE, 140},
                       {0, EV_DETUNE, 131},   {0, EV_SELF_MOD, 9},   {0, EV_DRIVE, 5},
                       {0, EV_CLIP, 1},       {0, EV_DELAY_MODE, 1}, {0, EV_DELAY_MOD, 7},
                       {0, 50, 40},           {2, EV_END, 0}};
    // Tempo 255 gives 432 frames per tick for the whole song. This stream sets no tuning, tap
    // filter, drive, clip or delay modulation, so a value found there after the copy can only come
    // from channel 3.
    song.streams[5] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 200}, {0, EV_DELAY_MODE, 1}, {0, EV_SELF_MOD, 30},
                       {0, 40, 64},        {2, EV_END, 0}};
    auto s = ext::Start(song);
    // 300 frames stay inside tick 0, so both notes still sound and neither stream has reached its
    // end in tick 2.
    ext::Render(s.get(), 300);
    return s;
}

TEST_F(ChannelCopy, CopiesTheSoundSettingsNotThePlayingState) {
    auto s = TwoDifferentChannels();
    const auto before = ext::Clone(*s);
    // The destination comes first, then the source.
    extended::ChannelCopy(s.get(), 5, 3);

    const SongHeader &h = s->image.header;
    const SongHeader &b = before->image.header;
    // Copied, from channel 3.
    EXPECT_EQ(s->waveform[5], WAVE_SAW_DOWN);
    // The copy writes the image's header as well as the run-time waveform, whereas EV_WAVEFORM
    // leaves the header alone.
    EXPECT_EQ(h.initialWaveform[5], WAVE_SAW_DOWN);
    // Each pair holds channel 5 after the copy and channel 3 before it, so a source changed by the
    // copy could not hide a wrong value.
    const float *copiedFloats[][2] = {
        {&h.noteAmplitude[5], &b.noteAmplitude[3]}, {&h.amplitudeDecay[5], &b.amplitudeDecay[3]},
        {&h.pitchSlide[5], &b.pitchSlide[3]},       {&h.mixLevel[5], &b.mixLevel[3]},
        {&h.busSend[5], &b.busSend[3]},             {&h.attackStep[5], &b.attackStep[3]},
        {&h.decayStep[5], &b.decayStep[3]},         {&h.sustainLevel[5], &b.sustainLevel[3]},
        {&h.releaseStep[5], &b.releaseStep[3]},
    };
    for (const auto &pair : copiedFloats) EXPECT_EQ(Bits(*pair[0]), Bits(*pair[1]));
    EXPECT_EQ(h.sustainHold[5], 0);
    EXPECT_EQ(h.route[5], 0x92);
    EXPECT_EQ(std::memcmp(&s->filters[5], &before->filters[3], sizeof(ChannelFilter)), 0)
        << "all ten values, the poles included";
    EXPECT_EQ(s->tapFilterSelect[5], 2);
    EXPECT_EQ(s->fineTune[5], 12);
    EXPECT_EQ(s->detuneDivisor[5], 3);

    // The sounding note (40) takes the copied tuning, and its voice restarts.
    auto tuned = ext::Clone(*before);
    // The expected pitch and voice come from the engine itself: the old state gets only the two
    // tuning values, then the note is pitched again. The tuning has to be in place before
    // SetNotePitch uses it.
    tuned->fineTune[5] = 12;
    tuned->detuneDivisor[5] = 3;
    extended::SetNotePitch(tuned.get(), 5, 40);
    EXPECT_EQ(Bits(s->pitchIncrement[5]), Bits(tuned->pitchIncrement[5]));
    // Without this check the equality above would also hold if the tuning had no effect on the
    // pitch.
    EXPECT_NE(s->pitchIncrement[5], before->pitchIncrement[5]);
    EXPECT_EQ(std::memcmp(&s->voices[5], &tuned->voices[5], sizeof(extended::ResonantVoice)), 0);

    // Not copied: channel 5 keeps its own.
    EXPECT_EQ(h.pan[5], 200);
    EXPECT_EQ(s->velocity[5], before->velocity[5]);
    EXPECT_EQ(s->selfMod[5], before->selfMod[5]);
    // Channel 3 had 5, 1 and 7 in these three settings, so the zeros show that they stayed behind.
    EXPECT_EQ(s->drive[5], 0);
    EXPECT_EQ(s->clip[5], 0);
    EXPECT_EQ(s->delayModDepth[5], 0);
    // Both streams switch the delay on, so the enabled flag alone could not reveal a copy; the
    // whole line is compared.
    EXPECT_EQ(std::memcmp(&s->delays[5], &before->delays[5], sizeof(extended::DelayLine)), 0);
    EXPECT_EQ(std::memcmp(s->tapHistory[5], before->tapHistory[5], sizeof s->tapHistory[5]), 0);
    EXPECT_EQ(s->envelopeState[5], before->envelopeState[5]);
    EXPECT_EQ(s->envelopeLevel[5], before->envelopeLevel[5]);
    EXPECT_EQ(s->amplitude[5], before->amplitude[5]);
    EXPECT_EQ(s->phase[5], before->phase[5]);
    EXPECT_EQ(s->currentNote[5], 40);
    // The header's pitch slide and amplitude decay were replaced above, but the values latched for
    // the sounding note stay.
    EXPECT_EQ(s->latchedPitchSlide[5], before->latchedPitchSlide[5]);
    EXPECT_EQ(s->latchedAmplitudeDecay[5], before->latchedAmplitudeDecay[5]);
    EXPECT_EQ(s->lastOutput[5], before->lastOutput[5]);
    // And the source is untouched.
    EXPECT_EQ(std::memcmp(&s->filters[3], &before->filters[3], sizeof(ChannelFilter)), 0);
    EXPECT_EQ(s->pitchIncrement[3], before->pitchIncrement[3]);
}

// A copy onto itself changes nothing but repeats the pitch of a sounding
// note; without a note (currentNote 255) it changes nothing at all.
TEST_F(ChannelCopy, OntoItself) {
    auto s = TwoDifferentChannels();
    // Channel 3 is sounding note 50, channel 7 has no note. Each pass takes a new baseline,
    // because the first one may already have changed the pitch state.
    for (int c : {3, 7}) {
        const auto before = ext::Clone(*s);
        extended::ChannelCopy(s.get(), c, c);
        auto expected = ext::Clone(*before);
        if (before->currentNote[c] < 128) extended::SetNotePitch(expected.get(), c, before->currentNote[c]);
        EXPECT_TRUE(ext::SameRunTimeFields(*s, *expected)) << c;
        // SameRunTimeFields starts behind the image area, so the header needs its own comparison.
        EXPECT_EQ(std::memcmp(&s->image.header, &before->image.header, sizeof(SongHeader)), 0) << c;
    }
}

// The event copies from channel (argument AND 15): 19 names channel 3.
TEST_F(ChannelCopy, EventTakesTheSourceFromTheLowFourBits) {
    auto song = fixture::PlainSong();
    song.header.initialWaveform[3] = WAVE_NOISE;
    song.header.noteAmplitude[3] = 0.125f;
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_COPY_CHANNEL, 19}, {1, EV_END, 0}};
    auto s = ext::Start(song);
    // One frame is enough, since the events of tick 0 are read before it is rendered.
    ext::Render(s.get(), 1);
    EXPECT_EQ(s->waveform[0], WAVE_NOISE);
    EXPECT_EQ(s->image.header.noteAmplitude[0], 0.125f);
    EXPECT_EQ(s->currentNote[0], extended::NO_NOTE) << "no note, so no pitch";
    EXPECT_LT(s->pitchIncrement[0], 1e-20f) << "only the sweep's 1e-24";
}

}  // namespace
