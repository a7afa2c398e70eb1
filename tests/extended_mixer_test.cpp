// The extended frame loop: routes, bus timing, master residues, the block
// fades with the host interface, and block-split invariance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/codes.h"
#include "synth/extended/host.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using extended::SynthState;
using namespace synth;

class ExtendedMixer : public EngineFpuTest {};

// Channel c plays a loud square note from frame 0 (full level at once).
void LoudSquare(fixture::SongDescription *song, int c, std::uint8_t note) {
    song->header.initialWaveform[c] = WAVE_SQUARE;
    song->header.attackStep[c] = 0.0f;
    song->header.decayStep[c] = 0.0f;
    song->header.busSend[c] = 1.0f;
    song->streams[c] = {{0, EV_TEMPO, 255}, {0, note, 64}, {100, EV_END, 0}};
}

TEST_F(ExtendedMixer, RouteByteSelectsBusAndMix) {
    const struct {
        std::uint8_t route;
        int bus;  // -1: no bus
        int slot;
        bool heard;
    } cases[] = {
        {0xFF, -1, 0, true}, {0x37, 3, 7, false}, {0xB7, 3, 7, true}, {0x80, 0, 0, true},
        {0x00, 0, 0, false}, {0x7F, 7, 15, false}, {0xFE, 7, 14, true}, {0x15, 1, 5, false},
    };
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        LoudSquare(&song, 3, 45);
        song.header.busSend[3] = 0.5f;
        song.header.route[3] = k.route;
        auto s = ext::Start(song);
        const auto initialBus = ext::Clone(*s);
        const auto out = ext::Render(s.get(), 64);
        for (int b = 0; b < extended::kBuses; ++b) {
            for (int slot = 0; slot < extended::kChannels; ++slot) {
                const bool fed = b == k.bus && slot == k.slot;
                EXPECT_EQ(s->bus[b][slot] != initialBus->bus[b][slot], fed)
                    << std::hex << int(k.route) << " bus " << b << " slot " << slot;
            }
        }
        EXPECT_EQ(s->lastLeft[3] != 0.0f, k.heard) << std::hex << int(k.route);
        EXPECT_EQ(out[63].left > 1e-3f || out[63].left < -1e-3f, k.heard) << std::hex << int(k.route);
    }
}

// A reader whose delay line shows the bus 5 value it heard: with depth 255
// and length 0 the write position runs trunc((1 + m) * 16384) ahead of the
// read position.
void DelayReader(fixture::SongDescription *song, int c) {
    std::vector<fixture::Event> stream = {{0, EV_DELAY_MODE, 1}, {0, EV_DELAY_MOD, 255}, {0, EV_DELAY_FEEDBACK, 100}};
    for (const auto &e : song->streams[c]) stream.push_back(e);
    if (song->streams[c].empty()) stream.push_back({100, EV_END, 0});
    song->streams[c] = stream;
}

std::uint32_t LeadFor(float m) {
    if (m == 0.0f) return 0;
    return std::uint32_t(synth::Trunc(Round32((1.0L + Extended(m)) * 16384.0L))) & 0x1FFFFu;
}

std::uint32_t Lead(const SynthState &s, int c) {
    return std::uint32_t(s.delays[c].writePos - s.delays[c].readPos) & 0x1FFFFu;
}

// A reader hears a writer with a lower number in the same frame and one
// with a higher number (or itself) a frame later, in tick frames and in the
// frames between them alike.
TEST_F(ExtendedMixer, BusTimingFollowsChannelOrder) {
    const struct {
        int writer;
        int reader;
        bool sameFrame;
    } cases[] = {{2, 5, true}, {0, 15, true}, {5, 2, false}, {15, 0, false}, {4, 4, false}};
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        song.header.attackStep[k.writer] = 0.0f;
        song.header.busSend[k.writer] = 1.0f;
        song.header.route[k.writer] = std::uint8_t(0xD0 | k.reader);
        song.streams[k.writer] = {{0, 57, 64}, {100, EV_END, 0}};
        DelayReader(&song, k.reader);
        song.streams[9] = {{0, EV_TEMPO, 255}, {100, EV_END, 0}};
        auto s = ext::Start(song);
        for (int i = 0; i < 1000; ++i) {
            const float before = s->bus[5][k.reader];
            ext::Render(s.get(), 1);
            const float after = s->bus[5][k.reader];
            ASSERT_EQ(Lead(*s, k.reader), LeadFor(k.sameFrame ? after : before))
                << k.writer << " -> " << k.reader << ", frame " << i;
        }
        EXPECT_NE(s->bus[5][k.reader], 0.0f);
    }
}

// Writers on both sides of the reader: the lower one's first write of each
// frame clears the higher one's addition of the frame before, so the reader
// hears the lower writer's sample of the frame only; the slot ends each
// frame with the sum of both.
TEST_F(ExtendedMixer, HigherWriterIsClearedBeforeTheReaderListens) {
    auto song = fixture::PlainSong();
    for (int writer : {1, 6}) {
        song.header.attackStep[writer] = 0.0f;
        song.header.busSend[writer] = 1.0f;
        song.header.route[writer] = 0xD4;
    }
    song.streams[1] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {100, EV_END, 0}};
    song.streams[6] = {{0, 52, 64}, {100, EV_END, 0}};
    DelayReader(&song, 4);
    auto s = ext::Start(song);
    for (int i = 0; i < 1000; ++i) {
        ext::Render(s.get(), 1);
        // No stage behind the band-pass: each writer's sample is its lastOutput.
        const float lower = s->lastOutput[1];
        const float higher = s->lastOutput[6];
        ASSERT_EQ(Lead(*s, 4), LeadFor(lower)) << "frame " << i;
        ASSERT_EQ(Bits(s->bus[5][4]), Bits(Round32(Extended(higher) + Extended(lower)))) << "frame " << i;
    }
}

// With every channel silent the residues settle where 0.9 r + 1e-24 = r:
// ten times 1e-24, reached after 139 frames and held.
TEST_F(ExtendedMixer, ResiduesSettleAtTenTimesTheGuard) {
    auto s = ext::Start(fixture::PlainSong());
    ext::Render(s.get(), 138);
    EXPECT_NE(Bits(s->residueLeft), 0x19416D91u);
    ext::Render(s.get(), 1);
    EXPECT_EQ(Bits(s->residueLeft), 0x19416D91u);
    ext::Render(s.get(), 1000);
    EXPECT_EQ(Bits(s->residueLeft), 0x19416D91u);
    EXPECT_EQ(Bits(s->residueRight), 0x19416D91u);
}

fixture::SongDescription LoudSong() {
    auto song = fixture::PlainSong();
    LoudSquare(&song, 2, 45);
    song.header.initialWaveform[9] = WAVE_NOISE;
    song.streams[9] = {{0, 50, 64}, {100, EV_END, 0}};
    return song;
}

// Opened by the host, the engine stands still; HostStart fades the first
// block in: frame k is the unfaded frame times k/2048 plus 1e-24.
TEST_F(ExtendedMixer, FadeInOnStart) {
    const auto image = ext::Image(LoudSong());
    auto reference = ext::Start(image);
    const auto unfaded = ext::Render(reference.get(), 2 * 2048);

    auto s = std::make_unique<SynthState>();
    extended::HostOpen(s.get(), image.data(), std::uint32_t(image.size()), nullptr);
    EXPECT_FALSE(extended::HostNeedsRender(s.get()));
    extended::HostStart(s.get());
    std::vector<StereoFrame> out(2048);
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));
    EXPECT_EQ(s->playing, 1);
    EXPECT_EQ(Bits(out[0].left), 0x179ABE14u) << "1e-24 toward zero";
    EXPECT_EQ(Bits(out[0].right), 0x179ABE14u);
    for (int k = 1; k < 2048; ++k) {
        const Extended gain = Extended(k) / 2048.0L;
        ASSERT_EQ(Bits(out[k].left), Bits(Round32(gain * unfaded[k].left + k::Tiny))) << k;
        ASSERT_EQ(Bits(out[k].right), Bits(Round32(gain * unfaded[k].right + k::Tiny))) << k;
    }
    // The next block is not touched.
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));
    EXPECT_EQ(std::memcmp(out.data(), unfaded.data() + 2048, 2048 * sizeof(StereoFrame)), 0);
}

// A stop fades the next block out (gain 1 - k/2048) and is the last block:
// afterwards nothing is rendered and the engine stands still until a
// start, which fades in the song where it stopped.
TEST_F(ExtendedMixer, StopFadesOutAndStandsStill) {
    auto reference = ext::Start(LoudSong());
    const auto unfaded = ext::Render(reference.get(), 3 * 2048);

    auto s = ext::Start(LoudSong());
    std::vector<StereoFrame> out(2048);
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));
    extended::HostStop(s.get());
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));
    EXPECT_EQ(s->playing, 0);
    for (int k = 0; k < 2048; ++k) {
        const Extended gain = 1.0L - Extended(k) / 2048.0L;
        ASSERT_EQ(Bits(out[k].left), Bits(Round32(gain * unfaded[2048 + k].left + k::Tiny))) << k;
        ASSERT_EQ(Bits(out[k].right), Bits(Round32(gain * unfaded[2048 + k].right + k::Tiny))) << k;
    }

    const auto stopped = ext::Clone(*s);
    std::vector<StereoFrame> untouched(16, StereoFrame{7.0f, 7.0f});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(extended::HostRender(s.get(), untouched.data(), 16));
    EXPECT_EQ(std::memcmp(s.get(), stopped.get(), sizeof(SynthState)), 0);
    EXPECT_EQ(untouched[0].left, 7.0f);

    extended::HostStart(s.get());
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));
    for (int k = 0; k < 2048; ++k) {
        const Extended gain = Extended(k) / 2048.0L;
        ASSERT_EQ(Bits(out[k].left), Bits(Round32(gain * unfaded[4096 + k].left + k::Tiny))) << k;
    }
}

SynthState *stoppedByTheSong = nullptr;
void StopOnCue(std::int32_t, std::uint32_t argument) {
    if (argument == 9) extended::HostStop(stoppedByTheSong);
}

// A callback may stop playback: the block that holds the event is the one
// that fades out.
TEST_F(ExtendedMixer, CallbackMayStopPlayback) {
    auto song = LoudSong();
    song.streams[2] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {6, EV_CALLBACK, 9}, {100, EV_END, 0}};
    const auto image = ext::Image(song);
    auto s = std::make_unique<SynthState>();
    stoppedByTheSong = s.get();
    extended::HostOpen(s.get(), image.data(), std::uint32_t(image.size()), StopOnCue);
    extended::HostStartWithoutFade(s.get());
    std::vector<StereoFrame> out(2048);
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));  // ticks 0 to 4
    EXPECT_EQ(s->playing, 1);
    ASSERT_TRUE(extended::HostRender(s.get(), out.data(), 2048));  // tick 6 at frame 2592
    EXPECT_EQ(s->playing, 0);
    // Full level at the start of the block, 1/2048 of it at the end.
    EXPECT_GT(std::fabs(out[0].left), 0.01f);
    EXPECT_LT(std::fabs(out[2047].left), 0.0001f);
    EXPECT_FALSE(extended::HostRender(s.get(), out.data(), 2048));
}

// A render of no frames does nothing: no division, no change of the play
// state; a pending fade waits for the next real block.
TEST_F(ExtendedMixer, RenderOfNoFramesDoesNothing) {
    auto s = ext::Start(LoudSong());
    s->playing = 0;
    const auto before = ext::Clone(*s);
    for (std::int32_t count : {0, -1, -2048, INT32_MIN}) {
        extended::SynthRender(s.get(), nullptr, count);
        EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof(SynthState)), 0) << count;
    }
    StereoFrame f;
    extended::SynthRender(s.get(), &f, 1);
    EXPECT_EQ(Bits(f.left), 0x179ABE14u) << "a one-frame fade-in starts at gain 0";
    EXPECT_EQ(s->playing, 1);
}

// Everything carries in the state: without fades, how a stretch is cut into
// blocks changes nothing, also with ticks, noise, the resonant voice, the
// delay lines and their modulation crossing the block edges.
TEST_F(ExtendedMixer, BlockSplitInvariance) {
    auto song = LoudSong();
    song.header.initialWaveform[4] = WAVE_RESONANT;
    song.header.route[4] = 0xD5;  // bus 5 slot 5 and the mix
    song.header.busSend[4] = 0.8f;
    song.streams[4] = {{0, EV_SLIDE_ON, 1}, {0, 40, 64}, {3, 52, 64}, {2, EV_RES_CUTOFF, 30}, {1, EV_END, 0}};
    song.streams[5] = {{0, EV_DELAY_MODE, 1}, {0, EV_DELAY_TICKS, 1}, {0, EV_DELAY_FEEDBACK, 200},
                       {0, EV_DELAY_MOD, 2},  {0, EV_TAP_FILTER, 4},  {0, 57, 64},
                       {5, 59, 64},           {1, EV_END, 0}};
    song.streams[0] = {{0, EV_TEMPO, 255}, {4, EV_TEMPO, 200}, {3, EV_END, 0}};
    const auto image = ext::Image(song);
    auto whole = ext::Start(image);
    const auto reference = ext::Render(whole.get(), 10000, 10000);
    for (int block : {2048, 1, 777, 441}) {
        auto s = ext::Start(image);
        const auto out = ext::Render(s.get(), 10000, block);
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(StereoFrame)), 0) << block;
        EXPECT_TRUE(ext::SameRunTimeFields(*s, *whole)) << block;
    }
}

}  // namespace
