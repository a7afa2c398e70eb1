// Tick timing, tempo, loops and restarts, event codes and bad streams of the
// compact engine, on each of its builds where they share the behaviour.
#include <gtest/gtest.h>

#include "tests/compact_engine.h"
#include "tests/fpu_scope.h"
#include "tests/song_fixture.h"

namespace {

using fixture::Event;
using synth::EV_END;
using synth::EV_LOOP;
using synth::EV_PAN;
using synth::EV_TEMPO;

template <class B>
class CompactSequencer : public EngineFpuTest {};
using Builds = ::testing::Types<Rev1, Rev1Tune6, Rev2>;
TYPED_TEST_SUITE(CompactSequencer, Builds);

// Frames (from the song start) in which channel c's pan changes, over n frames.
template <class B>
std::vector<std::pair<int, int>> PanChanges(typename B::State *s, int c, int frames) {
    std::vector<std::pair<int, int>> changes;
    synth::StereoFrame f;
    int pan = s->image.header.pan[c];
    for (int i = 0; i < frames; ++i) {
        B::Render(s, &f, 1);
        if (s->image.header.pan[c] != pan) {
            pan = s->image.header.pan[c];
            changes.emplace_back(i, pan);
        }
    }
    return changes;
}

TEST(CompactTempo, FramesPerTick) {
    const struct {
        std::uint8_t tempo;
        std::uint32_t frames;
    } cases[] = {{125, 882}, {150, 735}, {160, 689}, {1, 110250}, {255, 432}};
    for (const auto &c : cases) EXPECT_EQ(synth::FramesPerTick(c.tempo), c.frames) << int(c.tempo);
}

TYPED_TEST(CompactSequencer, EventsActAtTheFirstFrameOfTheirTick) {
    auto song = fixture::PlainSong();
    // Tempo 160: 689 frames a tick. Pan changes at ticks 0, 3 and 4.
    song.streams[2] = {{0, EV_TEMPO, 160}, {0, EV_PAN, 1}, {3, EV_PAN, 2}, {1, EV_PAN, 3}, {10, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    const auto changes = PanChanges<TypeParam>(s.get(), 2, 5 * 689);
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {3 * 689, 2}, {4 * 689, 3}};
    EXPECT_EQ(changes, expected);
}

TYPED_TEST(CompactSequencer, LastTempoReadInATickSetsItsLength) {
    auto song = fixture::PlainSong();
    // Channel 0 starts at 125 as the songs do; channel 5 sets 255 (432 frames) in the same tick.
    song.streams[0] = {{0, EV_TEMPO, 125}, {0, EV_TEMPO, 200}, {2, EV_END, 0}};
    song.streams[5] = {{0, EV_TEMPO, 255}, {1, EV_PAN, 7}, {1, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    EXPECT_EQ(PanChanges<TypeParam>(s.get(), 5, 433), (std::vector<std::pair<int, int>>{{432, 7}}));
}

TYPED_TEST(CompactSequencer, TempoZeroKeepsTheTempo) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {1, EV_TEMPO, 0}, {1, EV_PAN, 9}, {1, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    EXPECT_EQ(PanChanges<TypeParam>(s.get(), 0, 3 * 432), (std::vector<std::pair<int, int>>{{2 * 432, 9}}));
    EXPECT_EQ(s->framesPerTick, 432);
}

// Channel 0: tempo 255 (432 frames), a loop mark at tick 2 followed by a pan
// change in the same tick, another at tick 4, the end at tick 5. The first
// revision loops at tick 2 (passes of T + 1 - L = 4 ticks after a first pass
// of T + 1 = 6); the second revision ignores the mark and replays from tick 0.
TYPED_TEST(CompactSequencer, LoopTiming) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {2, EV_LOOP, 0}, {0, EV_PAN, 10}, {2, EV_PAN, 20}, {1, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    const auto changes = PanChanges<TypeParam>(s.get(), 0, 20 * 432);
    std::vector<std::pair<int, int>> expected;
    if (!TypeParam::kRev2) {
        for (int tick : {2, 6, 10, 14, 18}) expected.emplace_back(tick * 432, 10);
        for (int tick : {4, 8, 12, 16}) expected.emplace_back(tick * 432, 20);
    } else {
        for (int tick : {2, 8, 14}) expected.emplace_back(tick * 432, 10);
        for (int tick : {4, 10, 16}) expected.emplace_back(tick * 432, 20);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changes, expected);
}

// The restart waits for the last channel: channel 1 ends at tick 1, channel 3
// at tick 4; both start again at tick 5, their first entries read as in tick 0.
TYPED_TEST(CompactSequencer, RestartWaitsForTheLastChannelToEnd) {
    auto song = fixture::PlainSong();
    song.streams[1] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 1}, {1, EV_END, 0}};
    song.streams[3] = {{0, EV_PAN, 2}, {4, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    synth::StereoFrame f;
    for (int i = 0; i < 5 * 432; ++i) TypeParam::Render(s.get(), &f, 1);
    s->image.header.pan[1] = 0;
    s->image.header.pan[3] = 0;
    TypeParam::Render(s.get(), &f, 1);
    EXPECT_EQ(s->image.header.pan[1], 1);
    EXPECT_EQ(s->image.header.pan[3], 2);
}

// Code 0: the tune6 build starts note 0 and applies the volume rule; the
// other builds skip the entry entirely.
TYPED_TEST(CompactSequencer, CodeZero) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, 0, 32}, {1, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    synth::StereoFrame f;
    TypeParam::Render(s.get(), &f, 1);
    if (TypeParam::kRev1Tune6) {
        EXPECT_EQ(s->velocity[0], 0.5f);
        EXPECT_EQ(s->envelopeState[0], synth::ENV_ATTACK);
        EXPECT_GT(s->pitchIncrement[0], 0.0f);
    } else {
        EXPECT_EQ(s->velocity[0], 0.0f);
        EXPECT_EQ(s->envelopeState[0], synth::ENV_OFF);
        EXPECT_EQ(s->pitchIncrement[0], 0.0f);
    }
}

TYPED_TEST(CompactSequencer, ParameterEvents) {
    auto song = fixture::PlainSong();
    song.streams[4] = {{0, EV_TEMPO, 255},        {0, 45, 64},  {0, synth::EV_CUTOFF_A, 128},
                       {0, synth::EV_RESONANCE_A, 64}, {0, synth::EV_CUTOFF_B, 16}, {0, synth::EV_RESONANCE_B, 32},
                       {0, synth::EV_PHASE, 128},  {0, synth::EV_VOLUME, 65}, {0, synth::EV_BEND_UP, 40},
                       {0, synth::EV_BEND_UP, 40}, {0, synth::EV_NOTE_OFF, 16}, {1, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    synth::StereoFrame f;
    TypeParam::Render(s.get(), &f, 1);
    const synth::ChannelFilter &flt = s->filters[4];
    EXPECT_EQ(flt.cutoffA, 0.5f);
    EXPECT_EQ(flt.resonanceA, 0.25f);
    EXPECT_EQ(flt.cutoffB, 0.0625f);
    EXPECT_EQ(flt.resonanceB, 0.125f);
    // Feedback from stage A's cutoff for both stages: r + r / (1 - 0.5).
    EXPECT_EQ(flt.feedbackA, 0.75f);
    EXPECT_EQ(flt.feedbackB, 0.375f);
    // A volume above 64 keeps the velocity; the note-off's 16 sets it.
    EXPECT_EQ(s->velocity[4], 0.25f);
    // Released at level 0, the envelope is off by the end of the frame.
    EXPECT_EQ(s->envelopeState[4], synth::ENV_OFF);
    // Two bends compound on the note's increment (then one frame advanced with slide 1).
    const float g = synth::Round32(40.0L * (TypeParam::kRev1Tune6 ? synth::Extended(0xA377EEp-34f) : synth::k::BendUnit));
    auto probe = Start<TypeParam>(fixture::Image(fixture::PlainSong(), TypeParam::kFormat));
    TypeParam::Pitch(probe.get(), 0, 45);
    float inc = probe->pitchIncrement[0];
    inc = synth::Round32((1.0L + g) * synth::Extended(inc));
    inc = synth::Round32((1.0L + g) * synth::Extended(inc));
    EXPECT_EQ(s->pitchIncrement[4], inc);
    // The phase of a = 128 is pi, which the voice then advanced by one increment.
    const synth::Extended twoPi = TypeParam::kRev1Tune6 ? synth::Extended(0xC90FDBp-21f) : synth::k::TwoPi;
    const float pi = synth::Round32(0.5L * twoPi);
    EXPECT_EQ(s->phase[4], synth::Frac(synth::Round32(synth::Extended(pi) + synth::Extended(inc))));
    EXPECT_GT(s->phase[4], 0.1416f);
}

TYPED_TEST(CompactSequencer, PitchOfNotes) {
    auto s = Start<TypeParam>(fixture::Image(fixture::PlainSong(), TypeParam::kFormat));
    TypeParam::Pitch(s.get(), 0, 45);
    TypeParam::Pitch(s.get(), 1, 57);
    TypeParam::Pitch(s.get(), 2, 33);
    EXPECT_EQ(s->pitchIncrement[0], 0x1.46efdcp-7f);  // 440/44100 toward zero
    EXPECT_EQ(s->pitchIncrement[1], 2.0f * s->pitchIncrement[0]);
    EXPECT_EQ(s->pitchIncrement[2], 0.5f * s->pitchIncrement[0]);
}

// Bad streams: a stream that runs from the end of the image through the zero
// bytes behind it without an EV_END, and an offset far past the song area.
// Each channel ends where its stream would leave the area; the song goes on.
TYPED_TEST(CompactSequencer, StreamsLeavingTheSongAreaEndTheChannel) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 5}, {2, EV_END, 0}};
    song.streams[1] = {{0, EV_END, 0}};
    const auto good = fixture::Image(song, TypeParam::kFormat);
    for (std::int32_t offset : {std::int32_t(good.size()), std::int32_t(0x7FFFFFF0)}) {
        auto image = good;
        synth::SongHeader h;
        std::memcpy(&h, image.data(), sizeof h);
        h.deltaStreamOffset[1] = h.eventStreamOffset[1] = h.argumentStreamOffset[1] = offset;
        std::memcpy(image.data(), &h, sizeof h);
        auto s = Start<TypeParam>(image);
        RenderFrames<TypeParam>(s.get(), 1, 1);
        EXPECT_EQ(s->deltaPos[1], 0u) << "channel 1 ended in its first tick";
        // The song restarts every three ticks, as if channel 1 had ended normally.
        RenderFrames<TypeParam>(s.get(), 3 * 432 - 1, 4096);
        s->image.header.pan[0] = 0;
        RenderFrames<TypeParam>(s.get(), 1, 1);
        EXPECT_EQ(s->image.header.pan[0], 5);
    }
}

}  // namespace
