// The extended frame loop: routes, bus timing, master residues, the block
// fades with the host interface, and block-split invariance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synth/codes.h"
#include "synth/extended/host.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"
#include "tests/random_values.h"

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

// The gain of each frame of a fade over count frames, as it is kept: step =
// 1/count + 1e-24 and, after each frame, gain = gain + step, both stored as
// float32, so a frame's gain carries the roundings of all the steps before
// it. Only where the step is exact (2048 frames above) is that k/count.
std::vector<float> AccumulatedFadeGains(std::int32_t count, bool fadeIn) {
    float step = Round32(1.0L / Extended(count) + k::Tiny);
    if (!fadeIn) step = -step;
    std::vector<float> gains(static_cast<std::size_t>(count));
    float gain = fadeIn ? 0.0f : 1.0f;
    for (float &g : gains) {
        g = gain;
        gain = Round32(Extended(gain) + Extended(step));
    }
    return gains;
}

// The gain of frame k formed as k times the step instead.
float MultipliedFadeGain(std::int32_t count, bool fadeIn, std::int32_t k) {
    const float step = Round32(1.0L / Extended(count) + k::Tiny);
    return fadeIn ? Round32(Extended(k) * Extended(step)) : Round32(1.0L - Extended(k) * Extended(step));
}

float Faded(float gain, float sample) { return Round32(Extended(gain) * Extended(sample) + k::Tiny); }

// At block sizes whose step is inexact the fades follow the accumulated gain,
// and there a gain of k times the step would give other samples.
TEST_F(ExtendedMixer, FadesAccumulateAnInexactStep) {
    const auto image = ext::Image(LoudSong());
    const struct {
        std::int32_t count;
        bool fadeIn;
    } cases[] = {{700, true}, {700, false}, {1000, true}, {1000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << (c.fadeIn ? " frames, in" : " frames, out"));
        auto reference = ext::Start(image);
        const auto unfaded = ext::Render(reference.get(), 2 * c.count, c.count);

        // A fade-in on the first block, a fade-out on the second.
        auto s = ext::Start(image);
        std::size_t first = 0;
        if (c.fadeIn) {
            s->playing = 0;
        } else {
            ext::Render(s.get(), c.count, c.count);
            extended::HostStop(s.get());
            first = std::size_t(c.count);
        }
        const auto out = ext::Render(s.get(), c.count, c.count);
        EXPECT_EQ(s->playing, c.fadeIn ? 1 : 0);

        const auto gains = AccumulatedFadeGains(c.count, c.fadeIn);
        int framesOtherwiseFaded = 0;
        for (std::int32_t k = 0; k < c.count; ++k) {
            const StereoFrame &x = unfaded[first + std::size_t(k)];
            ASSERT_EQ(Bits(out[k].left), Bits(Faded(gains[k], x.left))) << k;
            ASSERT_EQ(Bits(out[k].right), Bits(Faded(gains[k], x.right))) << k;
            const float multiplied = MultipliedFadeGain(c.count, c.fadeIn, k);
            if (Bits(Faded(multiplied, x.left)) != Bits(out[k].left)) ++framesOtherwiseFaded;
        }
        EXPECT_GT(framesOtherwiseFaded, 0) << "at this size k times the step must give other samples";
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

// A song that keeps every stage busy: waveforms 0 to 6, buses 0, 1, 3 and 5,
// self-modulation, tap filters, drive, clip, modulated delay lines, slides.
fixture::SongDescription EveryStageSong() {
    fixture::SongDescription song = fixture::PlainSong();
    auto &h = song.header;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        h.initialWaveform[c] = std::uint8_t(c % 7);
        const std::uint8_t buses[] = {5, 0, 3, 1};
        h.route[c] = c % 4 == 3 ? std::uint8_t(0x80 | (buses[(c / 4) % 4] << 4) | ((c + 1) % 16)) : 0xFF;
        h.route[6] = 0x26;  // bus 2 (the drive) into itself, not heard
        h.busSend[c] = 0.3f;
        h.pan[c] = std::uint8_t(c * 17);
        h.attackStep[c] = 0.01f;
        h.decayStep[c] = -0.0001f;
        h.sustainLevel[c] = 0.6f;
        h.releaseStep[c] = -0.001f;
        auto &s = song.streams[c];
        s.clear();
        if (c == 0) s.push_back({0, EV_TEMPO, 250});
        for (const auto &e : std::vector<fixture::Event>{{0, EV_CUTOFF_A, 200},
                                                          {0, EV_RESONANCE_A, 60},
                                                          {0, EV_SELF_MOD, 20},
                                                          {0, EV_TAP_FILTER, std::uint8_t(c % 6)},
                                                          {0, EV_DRIVE, std::uint8_t(c % 3 == 0 ? 4 : 0)},
                                                          {0, EV_CLIP, std::uint8_t(c % 2)},
                                                          {0, EV_DELAY_MODE, 1},
                                                          {0, EV_DELAY_TICKS, std::uint8_t(1 + c % 3)},
                                                          {0, EV_DELAY_FEEDBACK, 150},
                                                          {0, EV_DELAY_MOD, std::uint8_t(c)},
                                                          {0, EV_SLIDE_ON, 1}})
            s.push_back(e);
        for (int note = 0; note < 4; ++note) {
            s.push_back({std::uint8_t(note ? 3 : 0), std::uint8_t(36 + (c * 5 + note * 7) % 36), 64});
            s.push_back({2, EV_NOTE_OFF, 255});
        }
        s.push_back({2, EV_END, 0});
    }
    return song;
}

// The frame loop as written down, in the x87 unit: channel after channel,
// each one's events (on a tick), voice, sends and advance before the next.
std::vector<StereoFrame> ReferenceRender(SynthState *s, int frames) {
    std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
    const SongHeader &h = s->image.header;
    for (auto &frame : out) {
        for (auto &written : s->busWritten) written = 0;
        float left = 0.0f, right = 0.0f;
        int running = 0;
        const bool tick = s->framesLeft == 0;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            if (tick && extended::ChannelEventStep(s, c)) ++running;
            const float x = extended::reference::ExtendedVoiceStep(s, c);
            if (h.route[c] != extended::ROUTE_MIX_ONLY) {
                const int b = (h.route[c] >> 4) & 7, slot = h.route[c] & 15;
                if ((s->busWritten[slot] & (1u << b)) == 0) s->bus[b][slot] = 0.0f, s->busWritten[slot] |= 1u << b;
                s->bus[b][slot] = Round32(Extended(x) * Extended(h.busSend[c]) + Extended(s->bus[b][slot]));
            }
            if (h.route[c] & 0x80) {
                const float m = Round32(Extended(x) * Extended(h.mixLevel[c]));
                const float p = Round32(Extended(h.pan[c]) * k::OneOver255 + k::Tiny);
                const float l = Round32(Extended(m) * Extended(p));
                s->lastLeft[c] = Round32(Extended(l) + k::Tiny);
                const float r = Round32((1.0L - Extended(p)) * Extended(m));
                s->lastRight[c] = Round32(Extended(r) + k::Tiny);
                left = Round32(Extended(left) + Extended(l));
                right = Round32(Extended(right) + Extended(r));
            }
            extended::reference::ExtendedVoiceAdvance(s, c);
        }
        extended::FrameTickStep(s, running);
        left = Round32(Extended(left) + Extended(s->residueLeft));
        s->residueLeft = Round32(k::ResidueDecay * Extended(s->residueLeft) + k::Tiny);
        right = Round32(Extended(right) + Extended(s->residueRight));
        s->residueRight = Round32(k::ResidueDecay * Extended(s->residueRight) + k::Tiny);
        frame.left = Round32(Extended(left) * 0.125L);
        frame.right = Round32(Extended(right) * 0.125L);
    }
    return out;
}

// The renderer steps groups of channels side by side between ticks and forms
// its single-rounding values in the SSE unit; whatever the header holds
// (huge, tiny, denormal values, NaNs) it must give the x87 loop's every bit,
// in the output and in the whole run-time state.
TEST_F(ExtendedMixer, MatchesTheChannelByChannelLoop) {
    std::mt19937 random(2026);
    for (int round = 0; round < 40; ++round) {
        auto song = EveryStageSong();
        auto &h = song.header;
        if (round > 0) {
            for (int c = 0; c < CHANNEL_COUNT; ++c) {
                for (float *table : {h.busSend, h.mixLevel, h.noteAmplitude, h.amplitudeDecay, h.pitchSlide,
                                     h.attackStep, h.decayStep, h.sustainLevel, h.releaseStep})
                    if (random() % 2) table[c] = fixture::AnyValue(random, round % 4 == 0);
                h.pan[c] = std::uint8_t(random());
                if (random() % 2) h.route[c] = std::uint8_t(random());
            }
        }
        const auto image = ext::Image(song);
        auto a = ext::Start(image);
        const auto fast = ext::Render(a.get(), 3000);
        auto b = ext::Start(image);
        const auto reference = ReferenceRender(b.get(), 3000);
        if (round == 0) {
            EXPECT_NE(fast[2999].left, 0.0f) << "the song must sound for the comparison to mean much";
        }
        ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << "round " << round;
        ASSERT_TRUE(ext::SameRunTimeFields(*a, *b)) << "round " << round;
    }
}

// The renderer steps a channel as late as the frame's order allows, so a
// channel that others wait for can step before lower channels. Each layout
// here has such an early channel beside a lower one whose order against it
// still decides the sound: a send into the lower one's slot (heard a frame
// later), two sends into one slot (the first replaces the value) and two
// noise channels (the draws go in channel order); and a plain chain of
// sends heard in the same frame. Each must give the x87 loop's every bit.
TEST_F(ExtendedMixer, EarlyChannelsKeepTheOrdersOfTheFrame) {
    struct Send {
        int channel;
        std::uint8_t route;  // heard, bus 3 (the oscillator's input), slot
    };
    const struct {
        const char *what;
        std::vector<Send> sends;
        std::vector<int> noise;
    } layouts[] = {
        {"sends heard in the same frame", {{0, 0xB1}, {1, 0xB9}, {9, 0xBC}}, {}},
        {"a send into a lower channel's slot", {{5, 0xB2}, {6, 0xB7}}, {5, 6}},
        {"two sends into one slot", {{3, 0xB9}, {5, 0xB9}, {6, 0xB7}, {7, 0xB8}}, {5, 6}},
        {"noise drawn in channel order", {{4, 0xB9}}, {2, 4}},
    };
    for (const auto &layout : layouts) {
        auto song = EveryStageSong();
        auto &h = song.header;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            h.route[c] = extended::ROUTE_MIX_ONLY;
            if (h.initialWaveform[c] == WAVE_NOISE) h.initialWaveform[c] = WAVE_SAW_UP;
            h.busSend[c] = 0.7f;
        }
        for (const Send &send : layout.sends) h.route[send.channel] = send.route;
        for (int c : layout.noise) h.initialWaveform[c] = WAVE_NOISE;
        const auto image = ext::Image(song);
        auto a = ext::Start(image);
        const auto fast = ext::Render(a.get(), 3000);
        auto b = ext::Start(image);
        const auto reference = ReferenceRender(b.get(), 3000);
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << layout.what;
        EXPECT_TRUE(ext::SameRunTimeFields(*a, *b)) << layout.what;
    }
}

// Random songs whose channels fall silent and sound again: notes that
// release quickly, velocity 0, amplitudes of 0, NaN, infinity or any size
// that may decay to 0, pitch slides of any value, noise and resonant
// channels, buses 0 to 5 fed with any value (NaN and infinity among them),
// filters pushed until they explode. The renderer passes over a silent
// channel's oscillator and amplitude product; it must still give the x87
// loop's every bit and the same state. The counts show that the cases which
// decide the shortcut occur: silent channels (noise and resonant ones among
// them), and a zero factor beside an infinite or NaN amplitude or bus 3 or 4
// value, which must not count.
TEST_F(ExtendedMixer, SilentChannelsMatchTheChannelByChannelLoop) {
    std::mt19937 random(1414);
    int silent = 0, silentNoise = 0, silentResonant = 0, zeroBesideNonFinite = 0;
    const float amplitudes[] = {0.0f, 1.0f, INFINITY, -INFINITY, NAN, 0x1p-140f, 1e30f};
    // A NaN decay turns the amplitude NaN after the note's first frame, a tick
    // frame that computes in full; with velocity 0 the poles are still finite
    // then, and the NaN amplitude must reach them.
    const float decays[] = {1.0f, 0.5f, 0.0f, 0x1p-140f, 0.999f, NAN};
    const std::uint8_t buses[] = {1, 2, 3, 4, 0, 5};
    for (int round = 0; round < 16; ++round) {
        auto song = fixture::PlainSong();
        auto &h = song.header;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            h.initialWaveform[c] = std::uint8_t(random() % 7);
            h.noteAmplitude[c] = random() % 4 ? amplitudes[random() % 7] : fixture::AnyValue(random, true);
            h.amplitudeDecay[c] = random() % 4 ? decays[random() % 6] : fixture::AnyValue(random, true);
            h.attackStep[c] = 0.25f;
            h.releaseStep[c] = random() % 2 ? -0.05f : -0.5f;
            h.sustainHold[c] = std::uint8_t(random() % 2);
            h.route[c] = random() % 2 ? std::uint8_t(random() % 2 * 0x80 | buses[random() % 6] << 4 | random() % 16)
                                      : std::uint8_t(0xFF);
            h.busSend[c] = random() % 3 ? 0.25f : fixture::AnyValue(random, true);
            h.mixLevel[c] = random() % 8 ? 0.5f : fixture::AnyValue(random, true);
            h.pitchSlide[c] = random() % 4 ? 1.0f : fixture::AnyValue(random, true);
            if (random() % 4 == 0) continue;  // unused
            auto &stream = song.streams[c];
            if (c == 0) stream.push_back({0, EV_TEMPO, 250});
            for (int i = 0; i < 10; ++i) {
                const std::uint8_t codes[] = {EV_CUTOFF_A, EV_CUTOFF_B,   EV_RESONANCE_A,   EV_RESONANCE_B,
                                              EV_VOLUME,   EV_RES_CUTOFF, EV_RES_RESONANCE, EV_PHASE};
                stream.push_back({std::uint8_t(random() % 3), codes[random() % 8], std::uint8_t(random())});
                stream.push_back({std::uint8_t(random() % 4), std::uint8_t(24 + random() % 60),
                                  std::uint8_t(random() % 3 ? 64 : 0)});
                stream.push_back({std::uint8_t(1 + random() % 3), EV_NOTE_OFF, std::uint8_t(random() % 80)});
            }
            stream.push_back({8, EV_END, 0});
        }
        const auto image = ext::Image(song);
        auto a = ext::Start(image);
        const auto fast = ext::Render(a.get(), 4000);
        auto b = ext::Start(image);
        std::vector<StereoFrame> reference;
        for (int i = 0; i < 4000; ++i) {
            for (int c = 0; c < CHANNEL_COUNT; ++c) {
                const bool zeroFactor =
                    b->amplitude[c] == 0.0f || b->velocity[c] == 0.0f || b->envelopeLevel[c] == 0.0f;
                const bool finite =
                    std::isfinite(b->amplitude[c]) && std::isfinite(b->bus[3][c]) && std::isfinite(b->bus[4][c]);
                silent += zeroFactor && finite;
                silentNoise += zeroFactor && finite && b->waveform[c] == WAVE_NOISE;
                silentResonant += zeroFactor && finite && b->waveform[c] == WAVE_RESONANT;
                zeroBesideNonFinite += zeroFactor && !finite;
            }
            reference.push_back(ReferenceRender(b.get(), 1)[0]);
        }
        ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << "round " << round;
        ASSERT_TRUE(ext::SameRunTimeFields(*a, *b)) << "round " << round;
    }
    EXPECT_GT(silent, 100000);
    EXPECT_GT(silentNoise, 10000);
    EXPECT_GT(silentResonant, 10000);
    EXPECT_GT(zeroBesideNonFinite, 10000);
}

// A silent resonant channel still runs its voice, and a NaN carried in the
// voice's state makes its sample a NaN: with a zero velocity the channel is
// silent by its factors, but not by its sample, which then reaches the
// band-pass in full. Before the NaN, the same channel is silent and the
// renderer passes over its amplitude product.
TEST_F(ExtendedMixer, SilentResonantVoiceWithANaNInItsStateComputesInFull) {
    auto song = fixture::PlainSong();
    song.header.initialWaveform[2] = WAVE_RESONANT;
    song.streams[0] = {{0, EV_TEMPO, 250}, {8, EV_END, 0}};
    song.streams[2] = {{0, 48, 0}, {8, EV_END, 0}};  // velocity 0
    const auto image = ext::Image(song);
    auto a = ext::Start(image);
    auto b = ext::Start(image);
    const auto fastBefore = ext::Render(a.get(), 500);
    const auto referenceBefore = ReferenceRender(b.get(), 500);
    ASSERT_EQ(std::memcmp(fastBefore.data(), referenceBefore.data(), fastBefore.size() * sizeof fastBefore[0]), 0);
    ASSERT_EQ(b->velocity[2], 0.0f);
    ASSERT_TRUE(std::isfinite(b->filters[2].poleA1));
    a->voices[2].out1 = b->voices[2].out1 = NAN;
    const auto fast = ext::Render(a.get(), 500);
    const auto reference = ReferenceRender(b.get(), 500);
    EXPECT_TRUE(std::isnan(b->filters[2].poleA1)) << "the NaN must reach the band-pass";
    ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0);
    ASSERT_TRUE(ext::SameRunTimeFields(*a, *b));
}

// Where two different NaNs meet, the x87 unit keeps the one with the larger
// significand. Two heard channels with NaN mix levels meet in the sums on
// every frame; two silent channels put NaNs into channel 5's drive (bus 2)
// and level (bus 1); two more channels' NaN amplitudes reach their samples,
// which meet NaN mix levels in the pan products, the larger significand in
// either.
TEST_F(ExtendedMixer, NaNsMeetAsInTheX87Unit) {
    const std::uint32_t small = 0x7FC00001u, large = 0x7FC00200u, middle = 0x7FC00100u;
    for (const std::uint32_t first : {small, large}) {
        auto song = fixture::PlainSong();
        song.header.mixLevel[2] = __builtin_bit_cast(float, first);
        song.header.mixLevel[3] = __builtin_bit_cast(float, middle);
        song.header.route[0] = 0x25;  // bus 2, slot 5, not heard
        song.header.route[1] = 0x15;  // bus 1, slot 5, not heard
        song.header.busSend[0] = __builtin_bit_cast(float, first);
        song.header.busSend[1] = __builtin_bit_cast(float, middle);
        song.streams[0] = {{0, EV_TEMPO, 255}, {0, 57, 64}, {9, EV_END, 0}};
        song.header.noteAmplitude[6] = __builtin_bit_cast(float, 0x7FC00001u);
        song.header.mixLevel[6] = __builtin_bit_cast(float, 0x7FC00040u);
        song.header.noteAmplitude[7] = __builtin_bit_cast(float, 0x7FC00080u);
        song.header.mixLevel[7] = __builtin_bit_cast(float, 0x7FC00002u);
        for (int c : {1, 2, 3, 5, 6, 7}) song.streams[c] = {{0, 45, 64}, {9, EV_END, 0}};
        const auto image = ext::Image(song);
        auto a = ext::Start(image);
        const auto fast = ext::Render(a.get(), 600);
        auto b = ext::Start(image);
        const auto reference = ReferenceRender(b.get(), 600);
        EXPECT_EQ(Bits(reference[599].left), std::max(first, middle)) << "the larger significand wins";
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << std::hex << first;
        EXPECT_EQ(Bits(a->lastOutput[5]), Bits(b->lastOutput[5]));
        EXPECT_EQ(Bits(b->lastLeft[6]), 0x7FC00040u) << "the mix level's NaN wins over the sample's";
        EXPECT_EQ(Bits(b->lastLeft[7]), 0x7FC00080u) << "the sample's NaN wins over the mix level's";
        for (int c : {6, 7}) {
            EXPECT_EQ(Bits(a->lastLeft[c]), Bits(b->lastLeft[c])) << c;
            EXPECT_EQ(Bits(a->lastRight[c]), Bits(b->lastRight[c])) << c;
        }
    }
}

}  // namespace
