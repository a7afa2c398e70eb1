// The extended state after SynthInit, the tick clock across blocks, the
// restart when every channel has ended, and images that break the rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/codes.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using extended::SynthState;
using namespace synth;

class ExtendedSequencer : public EngineFpuTest {};

TEST_F(ExtendedSequencer, StateAfterInit) {
    auto song = fixture::PlainSong();
    song.header.initialWaveform[4] = WAVE_RESONANT;
    song.streams[0] = {{0, EV_TEMPO, 125}, {1, EV_END, 0}};
    song.streams[7] = {{0, EV_END, 0}};
    const auto image = ext::Image(song);
    auto s = std::make_unique<SynthState>();
    std::memset(s.get(), 0xA5, sizeof(SynthState));
    extended::SynthInit(s.get(), image.data(), std::uint32_t(image.size()));

    EXPECT_EQ(std::memcmp(s->image.bytes, image.data(), image.size()), 0);
    for (std::uint32_t i = std::uint32_t(image.size()); i < IMAGE_AREA_SIZE; ++i) ASSERT_EQ(s->image.bytes[i], 0) << i;
    extended::ResonantVoice voice;
    extended::ResonantVoiceReset(&voice, 44100.0);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        EXPECT_EQ(s->currentNote[c], 255);
        EXPECT_EQ(s->waveform[c], c == 4 ? WAVE_RESONANT : WAVE_SINE);
        EXPECT_EQ(std::memcmp(&s->voices[c], &voice, sizeof voice), 0) << c;
        for (int b = 0; b < extended::kBuses; ++b) EXPECT_EQ(s->bus[b][c], b == 1 || b == 2 ? 1.0f : 0.0f);
        const ChannelFilter &f = s->filters[c];
        EXPECT_EQ(f.cutoffA, 0.99609375f);
        EXPECT_EQ(Bits(f.feedbackA), 0x179ABE14u) << "1e-24 toward zero";
        EXPECT_EQ(Bits(f.feedbackB), 0x179ABE14u);
        EXPECT_EQ(f.cutoffB + f.resonanceA + f.resonanceB + f.poleA1 + f.poleA2 + f.poleB1 + f.poleB2, 0.0f);
        const bool used = c == 0 || c == 7;
        EXPECT_EQ(s->deltaPos[c] != 0, used) << c;
        EXPECT_EQ(s->deltaPos[c], s->deltaLoop[c]);
        SongHeader h;
        std::memcpy(&h, image.data(), sizeof h);
        EXPECT_EQ(s->deltaPos[c], std::uint32_t(used ? h.deltaStreamOffset[c] : 0));
        EXPECT_EQ(s->eventPos[c], std::uint32_t(used ? h.eventStreamOffset[c] : 0));
        EXPECT_EQ(s->delays[c].enabled + s->drive[c] + s->clip[c], 0);
        EXPECT_EQ(s->tapFilterSelect[c], 0);
    }
    EXPECT_EQ(s->framesPerTick, 0);
    EXPECT_EQ(s->framesLeft, 0u);
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(s->playRequest, 0);
    EXPECT_EQ(s->eventCallback, nullptr);
    EXPECT_EQ(s->residueLeft, 0.0f);
}

// Only the image area is filled from an image: an oversized one is cut
// there, and nothing of it reaches the run-time fields.
TEST_F(ExtendedSequencer, OversizedImageStopsAtTheImageArea) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 125}, {1, EV_END, 0}};
    std::vector<std::uint8_t> image = ext::Image(song);
    image.resize(IMAGE_AREA_SIZE, 0);
    auto exact = ext::Start(image);
    image.resize(std::size_t(IMAGE_AREA_SIZE) + sizeof(SynthState) / 8, 0xFF);
    auto oversized = std::make_unique<SynthState>();
    extended::SynthInit(oversized.get(), image.data(), std::uint32_t(image.size()));
    oversized->playing = oversized->playRequest = 1;
    EXPECT_EQ(std::memcmp(oversized.get(), exact.get(), sizeof(SynthState)), 0);
    EXPECT_EQ(oversized->eventCallback, nullptr);
}

// Pan changes of channel c over a run of frames: (frame, pan).
std::vector<std::pair<int, int>> PanChanges(SynthState *s, int c, int frames) {
    std::vector<std::pair<int, int>> changes;
    int pan = s->image.header.pan[c];
    for (int i = 0; i < frames; ++i) {
        StereoFrame f;
        extended::SynthRender(s, &f, 1);
        if (s->image.header.pan[c] != pan) {
            pan = s->image.header.pan[c];
            changes.emplace_back(i, pan);
        }
    }
    return changes;
}

// Ticks of 882 frames run across 2048-frame blocks.
TEST_F(ExtendedSequencer, TicksCarryAcrossBlocks) {
    auto song = fixture::PlainSong();
    song.streams[3] = {{0, EV_PAN, 1}, {2, EV_PAN, 2}, {1, EV_PAN, 3}, {4, EV_END, 0}};
    song.streams[0] = {{0, EV_TEMPO, 125}, {9, EV_END, 0}};
    auto s = ext::Start(song);
    std::vector<std::pair<int, int>> changes;
    const int block = 2048;
    std::vector<StereoFrame> out(block);
    for (int done = 0; done < 3 * block; done += block) {
        extended::SynthRender(s.get(), out.data(), block);
        changes.emplace_back(done + block, s->image.header.pan[3]);
    }
    // After 2048 frames tick 2 (frame 1764) has applied pan 2; tick 3 is frame 2646.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{2048, 2}, {4096, 3}, {6144, 3}}));
    EXPECT_EQ(s->framesLeft, std::uint32_t(7 * 882 - 6144)) << "frames until tick 7";
}

// Channel 0 ends at tick 100, channel 1 at tick 300, all others idle: the
// restart comes at the end of the first frame of tick 300, and both
// channels' first entries are applied again in tick 301, as in tick 0.
TEST_F(ExtendedSequencer, RestartWaitsForTheLastChannel) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 1}, {50, EV_PAN, 2}, {50, EV_END, 0}};
    song.streams[1] = {{0, EV_PAN, 11}, {200, EV_PAN, 12}, {100, EV_END, 0}};
    auto s = ext::Start(song);
    synth::StereoFrame f;
    ext::Render(s.get(), 300 * 432);
    EXPECT_EQ(s->deltaPos[0], 0u);
    EXPECT_NE(s->deltaPos[1], 0u);
    extended::SynthRender(s.get(), &f, 1);  // tick 300: channel 1 ends, all restart
    EXPECT_EQ(s->deltaPos[0], s->deltaLoop[0]);
    EXPECT_EQ(s->deltaPos[1], s->deltaLoop[1]);
    EXPECT_EQ(s->image.header.pan[0], 2);
    EXPECT_EQ(s->image.header.pan[1], 12);
    ext::Render(s.get(), 431);
    EXPECT_EQ(s->image.header.pan[0], 2);
    ext::Render(s.get(), 1);  // tick 301
    EXPECT_EQ(s->image.header.pan[0], 1);
    EXPECT_EQ(s->image.header.pan[1], 11);
}

// EV_LOOP moves the restart point: after the end the channel resumes
// behind the mark, not at its stream start.
TEST_F(ExtendedSequencer, LoopMarkMovesTheRestartPoint) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 1}, {2, EV_LOOP, 0},
                       {0, EV_PAN, 2},     {2, EV_PAN, 3}, {1, EV_END, 0}};
    auto s = ext::Start(song);
    const auto changes = PanChanges(s.get(), 0, 12 * 432);
    // Ticks 0, 2, 4; end at 5; then passes of 4 ticks: 6, 8, 10.
    const std::vector<std::pair<int, int>> expected = {{0, 1},       {2 * 432, 2}, {4 * 432, 3},
                                                       {6 * 432, 2}, {8 * 432, 3}, {10 * 432, 2}};
    EXPECT_EQ(changes, expected);
}

std::vector<std::uint8_t> WithOffsets(std::vector<std::uint8_t> image, int c, std::int32_t delta, std::int32_t event,
                                      std::int32_t argument) {
    SongHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    h.deltaStreamOffset[c] = delta;
    h.eventStreamOffset[c] = event;
    h.argumentStreamOffset[c] = argument;
    std::memcpy(image.data(), &h, sizeof h);
    return image;
}

// Streams that leave the image area end their channel there, as EV_END
// would; the song goes on and restarts as if the channel had ended normally.
TEST_F(ExtendedSequencer, StreamsLeavingTheImageAreaEndTheChannel) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 5}, {2, EV_END, 0}};
    song.streams[1] = {{0, EV_END, 0}};
    const auto good = ext::Image(song);
    const std::int32_t end = std::int32_t(IMAGE_AREA_SIZE);
    const struct {
        const char *name;
        std::int32_t delta, event, argument;
    } cases[] = {
        {"runs through the zeros behind the image to the end of the area", std::int32_t(good.size()),
         std::int32_t(good.size()), std::int32_t(good.size())},
        {"starts in the last bytes of the area", end - 3, end - 3, end - 3},
        {"event stream past the area", 836, 0x7FFFFFF0, 836},
        {"argument stream at a negative offset", 836, 836, -40},
        {"delta stream just past the area", end, 836, 836},
    };
    for (const auto &k : cases) {
        auto s = ext::Start(WithOffsets(good, 1, k.delta, k.event, k.argument));
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->deltaPos[1], 0u) << k.name;
        ext::Render(s.get(), 3 * 432 - 1);
        s->image.header.pan[0] = 0;
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->image.header.pan[0], 5) << k.name << ": restarted after three ticks";
    }
}

// A channel whose delta offset is 0 or negative has no streams; it counts
// as ended from the first tick, and its other offsets are not followed.
TEST_F(ExtendedSequencer, ChannelWithoutStreams) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_PAN, 5}, {1, EV_END, 0}};
    for (std::int32_t delta : {0, -1}) {
        auto s = ext::Start(WithOffsets(ext::Image(song), 14, delta, 836, 836));
        EXPECT_EQ(s->deltaPos[14], 0u);
        EXPECT_EQ(s->deltaLoop[14], 0u);
        ext::Render(s.get(), 2 * 432);
        s->image.header.pan[0] = 0;
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->image.header.pan[0], 5) << delta;
        EXPECT_EQ(s->deltaPos[14], 0u);
    }
}

}  // namespace
