// The compact frame loop: phase routing order, residue, pan, block splits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/compact_engine.h"
#include "tests/fpu_scope.h"
#include "tests/random_values.h"
#include "tests/song_fixture.h"

namespace {

template <class B>
class CompactMixer : public EngineFpuTest {};
using Builds = ::testing::Types<Rev1, Rev1Tune6, Rev2>;
TYPED_TEST_SUITE(CompactMixer, Builds);

using synth::EV_END;
using synth::EV_TEMPO;

// A busy song: every waveform, routing into phases from below and above,
// filter events and notes cut off by new ones.
fixture::SongDescription BusySong() {
    auto song = fixture::PlainSong();
    auto &h = song.header;
    for (int c = 0; c < 16; ++c) {
        h.initialWaveform[c] = std::uint8_t(c % 6);
        h.attackStep[c] = 0.002f * float(c + 1);
        h.pan[c] = std::uint8_t(c * 17);
        h.pitchSlide[c] = c % 3 == 0 ? 0.99999f : 1.0f;
        h.amplitudeDecay[c] = 0.99995f;
        h.sustainHold[c] = std::uint8_t(c % 2);
        const std::uint8_t note = std::uint8_t(30 + c * 3);
        song.streams[c] = {{0, 0, 0},
                           {0, note, 64},
                           {3, synth::EV_CUTOFF_B, std::uint8_t(8 * c)},
                           {0, synth::EV_RESONANCE_A, 40},
                           {5, std::uint8_t(note + 7), 48},
                           {4, synth::EV_NOTE_OFF, 200},
                           {6, EV_END, 0}};
    }
    song.streams[0][0] = {0, EV_TEMPO, 200};
    h.route[1] = 0x86;   // heard, modulates 6 (from below)
    h.route[9] = 0x86;   // modulates 6 (from above)
    h.route[4] = 0x04;   // not heard, modulates itself
    h.busSend[1] = 0.3f;
    h.busSend[9] = 0.2f;
    h.busSend[4] = 0.5f;
    return song;
}

// The renderer steps groups of channels side by side; it must give exactly
// what the reference engine's channel-by-channel loop gives, whatever the routes.
TYPED_TEST(CompactMixer, MatchesTheChannelByChannelLoop) {
    auto chained = BusySong();
    for (int c = 0; c < 15; ++c) chained.header.route[c] = std::uint8_t(0x80 | (c + 1));  // each feeds the next
    chained.header.busSend[3] = 0.4f;
    for (const auto &song : {chained, BusySong()}) {
        const auto image = fixture::Image(song, TypeParam::kFormat);
        auto a = Start<TypeParam>(image);
        const auto fast = RenderFrames<TypeParam>(a.get(), 12000, 4096);
        auto b = Start<TypeParam>(image);
        const auto reference = ReferenceFrames<TypeParam>(b.get(), 12000);
        int firstDifference = -1;
        for (std::size_t i = 0; i < fast.size() && firstDifference < 0; ++i)
            if (Bits(fast[i].left) != Bits(reference[i].left) || Bits(fast[i].right) != Bits(reference[i].right))
                firstDifference = int(i);
        EXPECT_EQ(firstDifference, -1);
    }
}

// The renderer steps a channel as late as the frame's order allows, so a
// channel that others wait for can step before lower channels. Each layout
// here has such an early channel beside a lower one whose order against it
// still decides the sound: a route into the lower one's phase (heard a frame
// later), two routes into one phase (the first replaces the value) and two
// noise channels (the draws go in channel order); and a plain chain of
// routes heard in the same frame. Each must give the reference engine's every bit.
TYPED_TEST(CompactMixer, EarlyChannelsKeepTheOrdersOfTheFrame) {
    struct Route {
        int channel;
        std::uint8_t route;  // heard, into the phase of channel route & 0x7F
    };
    const struct {
        const char *what;
        std::vector<Route> routes;
        std::vector<int> noise;
    } layouts[] = {
        {"routes heard in the same frame", {{0, 0x81}, {1, 0x89}, {9, 0x8C}}, {}},
        {"a route into a lower channel's phase", {{5, 0x82}, {6, 0x87}}, {5, 6}},
        {"two routes into one phase", {{3, 0x89}, {5, 0x89}, {6, 0x87}, {7, 0x88}}, {5, 6}},
        {"noise drawn in channel order", {{4, 0x89}}, {2, 4}},
    };
    for (const auto &layout : layouts) {
        auto song = BusySong();
        auto &h = song.header;
        for (int c = 0; c < 16; ++c) {
            h.route[c] = 0xFF;
            if (h.initialWaveform[c] == synth::WAVE_NOISE) h.initialWaveform[c] = synth::WAVE_SAW_UP;
            h.busSend[c] = 0.7f;
        }
        for (const Route &route : layout.routes) h.route[route.channel] = route.route;
        for (int c : layout.noise) h.initialWaveform[c] = synth::WAVE_NOISE;
        const auto image = fixture::Image(song, TypeParam::kFormat);
        auto a = Start<TypeParam>(image);
        const auto fast = RenderFrames<TypeParam>(a.get(), 3000, 4096);
        auto b = Start<TypeParam>(image);
        const auto reference = ReferenceFrames<TypeParam>(b.get(), 3000);
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << layout.what;
    }
}

// The renderer takes the SSE unit while every value is finite; with headers
// of random finite values (huge, tiny, denormal) it must still give the x87
// loop's every bit, in the output and in the whole state.
TYPED_TEST(CompactMixer, MatchesTheChannelByChannelLoopOnRandomValues) {
    std::mt19937 random(2026);
    int beyondInt32 = 0;
    for (int round = 0; round < 60; ++round) {
        auto song = BusySong();
        auto &h = song.header;
        for (int c = 0; c < 16; ++c) {
            for (float *table : {h.busSend, h.mixLevel, h.noteAmplitude, h.amplitudeDecay, h.pitchSlide,
                                 h.attackStep, h.decayStep, h.sustainLevel, h.releaseStep})
                if (random() % 2) table[c] = fixture::AnyValue(random, false);
            h.pan[c] = std::uint8_t(random());
            h.route[c] = std::uint8_t(random() % 3 ? random() : 0xFF);
        }
        const auto image = fixture::Image(song, TypeParam::kFormat);
        auto a = Start<TypeParam>(image);
        const auto fast = RenderFrames<TypeParam>(a.get(), 1500, 4096);
        auto b = Start<TypeParam>(image);
        const auto reference = ReferenceFrames<TypeParam>(b.get(), 1500);
        ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof *a.get()), 0) << "round " << round;
        for (int c = 0; c < 16; ++c)
            beyondInt32 += !(std::abs(a->phase[c]) < 0x1p31f) || !(std::abs(a->phaseInput[c]) < 0x1p31f);
    }
    // Where the tune6 build's Frac parts from the first revision's.
    EXPECT_GT(beyondInt32, 0) << "no phase or phase input left the 32-bit integer range";
}

// Channel 0, never heard, pushes channel 1's phase input past 2^31 and below
// -2^31 within a few dozen frames; channel 2 pushes channel 3's to 2^60 and
// beyond. Channels 1 and 3, triangles, are heard.
fixture::SongDescription PhaseInputBeyondInt32() {
    auto song = fixture::PlainSong();
    auto &h = song.header;
    for (int source : {0, 2}) {
        h.noteAmplitude[source] = source == 0 ? 0x1p32f : 0x1p61f;
        h.route[source] = std::uint8_t(source + 1);
        h.busSend[source] = 1.0f;
        h.initialWaveform[source + 1] = synth::WAVE_TRIANGLE;
        song.streams[source] = {{0, 57, 64}, {20, EV_END, 0}};
        song.streams[source + 1] = {{0, 45, 64}, {20, EV_END, 0}};
    }
    song.streams[0].insert(song.streams[0].begin(), {0, EV_TEMPO, 200});
    return song;
}

// Phase inputs far beyond the 32-bit integer range (the tune6 build then keeps
// positions of that size): still the reference engine's every bit.
TYPED_TEST(CompactMixer, MatchesTheChannelByChannelLoopBeyondTheInt32Range) {
    const auto image = fixture::Image(PhaseInputBeyondInt32(), TypeParam::kFormat);
    auto a = Start<TypeParam>(image);
    const auto fast = RenderFrames<TypeParam>(a.get(), 3000, 4096);
    auto b = Start<TypeParam>(image);
    const auto reference = ReferenceFrames<TypeParam>(b.get(), 3000);
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a.get()), 0);
}

// The first revision's Frac gives 0 for every phase position of 2^23 and
// more, so channel 1 stays a bounded triangle; the tune6 build's gives
// x + 2^31 once the position leaves the 32-bit integer range, and channel 1
// turns enormous from that frame on, not before.
TEST(CompactTune6, PhasePositionsBeyondTheInt32RangeAreNoLongerWhole) {
    synth::EngineFpuScope fpu;
    const auto image = fixture::Image(PhaseInputBeyondInt32(), trackfile::ImageFormat::Compact1);
    auto first = Start<Rev1>(image);
    auto tune6 = Start<Rev1Tune6>(image);
    // The first frame in which channel 1 reads a phase input beyond the range.
    int firstLeaves = -1, tune6Leaves = -1;
    float firstPeak = 0.0f, tune6PeakBefore = 0.0f, tune6PeakAfter = 0.0f;
    for (int i = 0; i < 3000; ++i) {
        synth::StereoFrame f;
        Rev1::Render(first.get(), &f, 1);
        if (firstLeaves < 0 && !(std::abs(first->phaseInput[1]) < 0x1p31f)) firstLeaves = i;
        firstPeak = std::max(firstPeak, std::abs(first->lastLeft[1]));
        Rev1Tune6::Render(tune6.get(), &f, 1);
        if (tune6Leaves < 0 && !(std::abs(tune6->phaseInput[1]) < 0x1p31f)) tune6Leaves = i;
        float &peak = tune6Leaves < 0 ? tune6PeakBefore : tune6PeakAfter;
        peak = std::max(peak, std::abs(tune6->lastLeft[1]));
    }
    ASSERT_GT(firstLeaves, 10) << "the phase input grows through the fractional positions first";
    ASSERT_GT(tune6Leaves, 10);
    EXPECT_LT(firstPeak, 10.0f);
    EXPECT_LT(tune6PeakBefore, 10.0f);
    EXPECT_GT(tune6PeakAfter, 1e8f);
}

// Where two different NaNs meet, the x87 unit keeps the one with the larger
// significand; an image with NaNs in it must still render as the reference engine does:
// in the sums (channels 0 and 1), and in the pan products of a channel whose
// output and mix level are both NaNs (channels 2 and 3: their NaN amplitudes
// reach the outputs), the larger significand in either.
TYPED_TEST(CompactMixer, NaNsMeetAsInTheX87Unit) {
    auto song = BusySong();
    song.header.mixLevel[0] = __builtin_bit_cast(float, 0x7FC00001u);
    song.header.mixLevel[1] = __builtin_bit_cast(float, 0x7FC00100u);
    song.header.noteAmplitude[2] = __builtin_bit_cast(float, 0x7FC00001u);
    song.header.mixLevel[2] = __builtin_bit_cast(float, 0x7FC00040u);
    song.header.noteAmplitude[3] = __builtin_bit_cast(float, 0x7FC00080u);
    song.header.mixLevel[3] = __builtin_bit_cast(float, 0x7FC00002u);
    const auto image = fixture::Image(song, TypeParam::kFormat);
    auto a = Start<TypeParam>(image);
    const auto fast = RenderFrames<TypeParam>(a.get(), 600, 4096);
    auto b = Start<TypeParam>(image);
    const auto reference = ReferenceFrames<TypeParam>(b.get(), 600);
    EXPECT_EQ(Bits(reference[599].left), 0x7FC00100u) << "the larger significand wins";
    EXPECT_EQ(Bits(b->lastLeft[2]), 0x7FC00040u) << "the mix level's NaN wins over the output's";
    EXPECT_EQ(Bits(b->lastLeft[3]), 0x7FC00080u) << "the output's NaN wins over the mix level's";
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a.get()), 0);
}

// Random songs whose channels fall silent and sound again: notes that release
// quickly (or by envelope steps of any value), amplitudes of 0, NaN, infinity
// or any size that may decay to 0,
// noise channels, filters pushed until they explode, phase jumps. The
// renderer passes over a silent channel's oscillator and band-pass; it must
// still give the reference engine's every bit and the same whole state. The counts
// show that the cases which decide the shortcut occur: silent channels (with
// noise among them, whose draws must go on), channels that ring down to
// silence, and resting filters turned NaN in one frame, where a zero factor
// met an amplitude that is infinite or NaN (0 times infinity is NaN) or a
// NaN phase: such a channel must not count as silent.
TYPED_TEST(CompactMixer, SilentChannelsMatchTheChannelByChannelLoop) {
    std::mt19937 random(1414);
    int silent = 0, silentNoise = 0, fellSilent = 0, turnedNaN = 0;
    const float amplitudes[] = {0.0f, 1.0f, INFINITY, -INFINITY, NAN, 0x1p-140f, 1e30f};
    const float decays[] = {1.0f, 0.5f, 0.0f, 0x1p-140f, 0.999f};
    for (int round = 0; round < 24; ++round) {
        auto song = fixture::PlainSong();
        auto &h = song.header;
        for (int c = 0; c < 16; ++c) {
            h.initialWaveform[c] = std::uint8_t(random() % 7);
            h.noteAmplitude[c] = random() % 4 ? amplitudes[random() % 7] : fixture::AnyValue(random, true);
            h.amplitudeDecay[c] = random() % 4 ? decays[random() % 5] : fixture::AnyValue(random, true);
            // Envelope steps and levels of any value now and then: a NaN
            // one makes the level NaN before the clamp takes it to 0.
            h.attackStep[c] = random() % 8 ? 0.25f : fixture::AnyValue(random, true);
            h.releaseStep[c] = random() % 8 ? (random() % 2 ? -0.05f : -0.5f) : fixture::AnyValue(random, true);
            if (random() % 8 == 0) h.decayStep[c] = fixture::AnyValue(random, true);
            if (random() % 8 == 0) h.sustainLevel[c] = fixture::AnyValue(random, true);
            h.sustainHold[c] = std::uint8_t(random() % 2);
            h.route[c] = std::uint8_t(random() % 3 ? 0x80 | (random() % 20) : 0xFF);
            h.busSend[c] = random() % 3 ? 0.25f : fixture::AnyValue(random, true);
            h.mixLevel[c] = random() % 8 ? 0.5f : fixture::AnyValue(random, true);
            if (random() % 4 == 0) continue;  // unused
            auto &stream = song.streams[c];
            if (c == 0) stream.push_back({0, EV_TEMPO, 250});
            for (int i = 0; i < 12; ++i) {
                const std::uint8_t codes[] = {synth::EV_CUTOFF_A, synth::EV_CUTOFF_B, synth::EV_RESONANCE_A,
                                              synth::EV_RESONANCE_B, synth::EV_PHASE, synth::EV_VOLUME};
                stream.push_back({std::uint8_t(random() % 3), codes[random() % 6], std::uint8_t(random())});
                stream.push_back({std::uint8_t(random() % 4), std::uint8_t(24 + random() % 60),
                                  std::uint8_t(random() % 5 ? 64 : 0)});
                stream.push_back({std::uint8_t(1 + random() % 3), synth::EV_NOTE_OFF, std::uint8_t(random() % 80)});
            }
            stream.push_back({8, EV_END, 0});
        }
        const auto image = fixture::Image(song, TypeParam::kFormat);
        auto a = Start<TypeParam>(image);
        const auto fast = RenderFrames<TypeParam>(a.get(), 4000, 4096);
        auto b = Start<TypeParam>(image);
        std::vector<synth::StereoFrame> reference;
        bool wasSilent[16] = {};
        bool resting[16] = {};
        for (int i = 0; i < 4000; ++i) {
            for (int c = 0; c < 16; ++c) {
                const auto &f = b->filters[c];
                const bool restingFilter =
                    (Bits(f.poleA1) | Bits(f.poleA2) | Bits(f.poleB1) | Bits(f.poleB2)) == 0;
                const bool zeroFactor =
                    b->amplitude[c] == 0.0f || b->velocity[c] == 0.0f || b->envelopeLevel[c] == 0.0f;
                const bool isSilent = restingFilter && zeroFactor && std::isfinite(b->amplitude[c]);
                silent += isSilent;
                silentNoise += isSilent && b->image.header.initialWaveform[c] == synth::WAVE_NOISE;
                fellSilent += isSilent && i > 0 && !wasSilent[c];
                wasSilent[c] = isSilent;
                resting[c] = restingFilter;
            }
            reference.push_back(ReferenceFrames<TypeParam>(b.get(), 1)[0]);
            for (int c = 0; c < 16; ++c) turnedNaN += resting[c] && std::isnan(b->filters[c].poleA1);
        }
        ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof *a.get()), 0) << "round " << round;
    }
    EXPECT_GT(silent, 10000);
    EXPECT_GT(silentNoise, 1000);
    EXPECT_GT(fellSilent, 20);
    EXPECT_GT(turnedNaN, 20);
}

// An unused heard channel stays silent through each run between ticks and
// leaves the sums alone, so the renderer may pass over its pan and its
// terms; each row breaks one thing that keeps it so, in channel 5's state
// (the rest of the song is a note on channel 0 and unused channels). The
// render, in a long block and then blocks that start at every frame, must
// still give the reference's every bit and the same whole state.
TYPED_TEST(CompactMixer, UnusedChannelThatWakesIsHeard) {
    using State = typename TypeParam::State;
    struct Case {
        const char *name;
        void (*poke)(State *);
    };
    const Case cases[] = {
        {"as it is", [](State *) {}},
        {"a velocity and an envelope that rises",
         [](State *s) {
             s->velocity[5] = 1.0f, s->amplitude[5] = 1.0f, s->latchedAmplitudeDecay[5] = 1.0f;
             s->envelopeState[5] = synth::ENV_ATTACK, s->phase[5] = 0.25f;
         }},
        {"a NaN amplitude", [](State *s) { s->amplitude[5] = NAN; }},
        {"a NaN amplitude decay", [](State *s) { s->amplitude[5] = 1.0f, s->latchedAmplitudeDecay[5] = NAN; }},
        {"a NaN phase", [](State *s) { s->phase[5] = NAN; }},
        {"a NaN phase input", [](State *s) { s->phaseInput[5] = NAN; }},
        {"a NaN pitch increment", [](State *s) { s->pitchIncrement[5] = NAN; }},
        {"a NaN pitch slide", [](State *s) { s->pitchIncrement[5] = 0.01f, s->latchedPitchSlide[5] = NAN; }},
        {"an infinite pitch increment", [](State *s) { s->pitchIncrement[5] = INFINITY; }},
        {"a pole that rings", [](State *s) { s->filters[5].poleA1 = 0.5f; }},
        {"an infinite mix level", [](State *s) { s->image.header.mixLevel[5] = INFINITY; }},
        {"a negative mix level", [](State *s) { s->image.header.mixLevel[5] = -1.0f; }},
        {"a pan term left over", [](State *s) { s->lastLeft[5] = 0.25f; }},
    };
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 250}, {0, 45, 64}, {8, EV_END, 0}};
    const auto image = fixture::Image(song, TypeParam::kFormat);
    for (const Case &c : cases) {
        auto a = Start<TypeParam>(image);
        auto b = Start<TypeParam>(image);
        c.poke(a.get());
        c.poke(b.get());
        std::vector<synth::StereoFrame> fast;
        for (int block : {600, 1, 2, 3, 900}) {
            const auto out = RenderFrames<TypeParam>(a.get(), block, block);
            fast.insert(fast.end(), out.begin(), out.end());
        }
        const auto reference = ReferenceFrames<TypeParam>(b.get(), int(fast.size()));
        EXPECT_NE(reference.back().left, 0.0f) << c.name;
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof fast[0]), 0) << c.name;
        EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a.get()), 0) << c.name;
    }
}

// The renderer takes a tick frame whole from the reference and renders the
// frames up to the next tick as one run; runs must end exactly at each tick
// and at each call's end, however short or long. A tick every frame or
// every second frame leaves runs of none or one frame; a song that never
// sets its tempo keeps a tick length of 0, so the countdown wraps after its
// first frame and one run spans the rest of every call.
TYPED_TEST(CompactMixer, RunsBetweenTicksOfAnyLength) {
    struct Case {
        const char *name;
        std::int32_t framesPerTick;  // forced after set-up; -1 keeps the song's
        bool tempoEvent;
    };
    const Case cases[] = {
        {"a tick every frame", 1, false},
        {"a tick every second frame", 2, false},
        {"no tempo at all", -1, false},
        {"the song's tempo", -1, true},
    };
    for (const Case &c : cases) {
        auto song = BusySong();
        if (!c.tempoEvent) song.streams[0][0] = {0, 0, 0};
        const auto image = fixture::Image(song, TypeParam::kFormat);
        auto fast = Start<TypeParam>(image);
        if (c.framesPerTick >= 0) fast->framesPerTick = c.framesPerTick;
        std::vector<synth::StereoFrame> out;
        for (int block : {1, 2, 3, 700, 1, 4096}) {
            const auto frames = RenderFrames<TypeParam>(fast.get(), block, block);
            out.insert(out.end(), frames.begin(), frames.end());
        }
        auto reference = Start<TypeParam>(image);  // the noise seed afresh
        if (c.framesPerTick >= 0) reference->framesPerTick = c.framesPerTick;
        const auto expected = ReferenceFrames<TypeParam>(reference.get(), int(out.size()));
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof out[0]), 0) << c.name;
        EXPECT_EQ(std::memcmp(fast.get(), reference.get(), sizeof *fast.get()), 0) << c.name;
        if (c.framesPerTick < 0 && !c.tempoEvent) {
            EXPECT_GT(std::uint32_t(fast->framesLeft), 1u << 30) << c.name;  // wrapped
        }
        float peak = 0.0f;
        for (const auto &f : out) peak = std::max(peak, std::abs(f.left));
        EXPECT_GT(peak, 0.0f) << c.name << ": the song must sound for the comparison to mean anything";
    }
}

// A used channel can be still for a run (a note of velocity 0, and no route
// into it) and then woken by its own event at a later tick: the renderer must
// hear it from that tick on, whatever the block length, so the still set is
// taken for one run only. The counts show it still, then sounding.
TYPED_TEST(CompactMixer, StillChannelWokenByItsEventIsHeard) {
    auto song = fixture::PlainSong();
    song.header.attackStep[5] = 0.01f;
    song.streams[0] = {{0, EV_TEMPO, 250}, {40, EV_END, 0}};
    song.streams[5] = {{0, 45, 0}, {3, synth::EV_VOLUME, 64}, {30, EV_END, 0}};
    const auto image = fixture::Image(song, TypeParam::kFormat);
    for (int block : {4096, 1, 333}) {
        auto fast = Start<TypeParam>(image);
        const auto out = RenderFrames<TypeParam>(fast.get(), 8000, block);
        auto reference = Start<TypeParam>(image);
        const auto expected = ReferenceFrames<TypeParam>(reference.get(), 8000);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof out[0]), 0) << block;
        EXPECT_EQ(std::memcmp(fast.get(), reference.get(), sizeof *fast.get()), 0) << block;
        const int tick = int(synth::FramesPerTick(250));
        int silentBefore = 0, soundingAfter = 0;
        for (int i = 0; i < 8000; ++i) {
            silentBefore += i < 3 * tick && expected[std::size_t(i)].left == 0.0f;
            soundingAfter += i > 3 * tick && expected[std::size_t(i)].left != 0.0f;
        }
        EXPECT_EQ(silentBefore, 3 * tick) << block;
        EXPECT_GT(soundingAfter, 1000) << block;
    }
}

TYPED_TEST(CompactMixer, BlockSplitsDoNotChangeTheOutput) {
    const auto image = fixture::Image(BusySong(), TypeParam::kFormat);
    std::vector<std::vector<synth::StereoFrame>> renders;
    for (int block : {4096, 2048, 1, 1000}) {
        auto s = Start<TypeParam>(image);
        renders.push_back(RenderFrames<TypeParam>(s.get(), 8192, block));
    }
    for (std::size_t i = 1; i < renders.size(); ++i)
        EXPECT_EQ(std::memcmp(renders[0].data(), renders[i].data(), 8192 * sizeof(synth::StereoFrame)), 0) << i;
    float peak = 0.0f;
    for (const auto &f : renders[0]) peak = std::max(peak, std::abs(f.left));
    EXPECT_GT(peak, 0.001f) << "the song must be audible for the comparison to mean anything";
}

// Channel 6 listens to its phase input. Does it hear a source of this frame?
// Take a state mid-song, cut the source's route in a copy, render one frame
// in both: channel 6's output differs only if it read the source this frame.
template <class B>
bool HearsInSameFrame(const fixture::SongDescription &song, int source) {
    auto s = Start<B>(fixture::Image(song, B::kFormat));
    RenderFrames<B>(s.get(), 600, 4096);  // channel 6's first note is sounding
    EXPECT_NE(s->envelopeLevel[6], 0.0f);
    auto cut = Clone<B>(*s);
    cut->image.header.route[source] = std::uint8_t((cut->image.header.route[source] & 0x80) | 0x7F);
    synth::StereoFrame a, b;
    B::Render(s.get(), &a, 1);
    B::Render(cut.get(), &b, 1);
    return s->lastLeft[6] != cut->lastLeft[6];
}

TYPED_TEST(CompactMixer, PhaseInputTiming) {
    const auto song = BusySong();
    EXPECT_TRUE(HearsInSameFrame<TypeParam>(song, 1)) << "a source below is heard in the same frame";
    EXPECT_FALSE(HearsInSameFrame<TypeParam>(song, 9)) << "a source above is not";

    // Above only: the target hears the previous frame's value, so cutting the
    // route changes nothing in this frame but the accumulator it leaves.
    auto aboveOnly = song;
    aboveOnly.header.route[1] = 0xFF;
    EXPECT_FALSE(HearsInSameFrame<TypeParam>(aboveOnly, 9));
    auto s = Start<TypeParam>(fixture::Image(aboveOnly, TypeParam::kFormat));
    RenderFrames<TypeParam>(s.get(), 600, 4096);
    const float before = s->phaseInput[6];
    RenderFrames<TypeParam>(s.get(), 1, 1);
    EXPECT_NE(before, s->phaseInput[6]) << "the source above refreshed it after channel 6 read it";

    // Both sides: the lower source clears what the upper one added last frame,
    // so channel 6 sounds exactly as if the upper source did not exist.
    auto lowerOnly = song;
    lowerOnly.header.route[9] = 0xFF;
    auto both = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    auto lower = Start<TypeParam>(fixture::Image(lowerOnly, TypeParam::kFormat));
    for (int i = 0; i < 4000; ++i) {
        synth::StereoFrame f;
        TypeParam::Render(both.get(), &f, 1);
        TypeParam::Render(lower.get(), &f, 1);
        ASSERT_EQ(Bits(both->lastLeft[6]), Bits(lower->lastLeft[6])) << "frame " << i;
    }
}

TYPED_TEST(CompactMixer, ChannelNobodyRoutesIntoKeepsItsPhaseInput) {
    auto s = Start<TypeParam>(fixture::Image(BusySong(), TypeParam::kFormat));
    s->phaseInput[11] = 0.125f;
    RenderFrames<TypeParam>(s.get(), 500, 4096);
    EXPECT_EQ(s->phaseInput[11], 0.125f);
    EXPECT_NE(s->phaseInput[4], 0.0f) << "channel 4 feeds itself";
}

TYPED_TEST(CompactMixer, ResidueTakesTheCutNoteAndFades) {
    auto song = fixture::PlainSong();
    song.header.attackStep[2] = 0.05f;
    song.header.pan[2] = 255;
    song.streams[2] = {{0, EV_TEMPO, 255}, {0, 57, 64}, {1, 60, 64}, {5, EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    RenderFrames<TypeParam>(s.get(), 432, 4096);
    const float last = s->lastLeft[2];
    ASSERT_NE(last, 0.0f);
    ASSERT_EQ(s->residueLeft, 0.0f);
    synth::StereoFrame f;
    TypeParam::Render(s.get(), &f, 1);  // the second note starts here
    const float now = s->lastLeft[2];  // the filter still rings from the first note
    const synth::Extended decay = TypeParam::kRev1Tune6 ? synth::Extended(0xE66666p-24f) : synth::k::ResidueDecay;
    float residue = last;
    EXPECT_EQ(s->residueLeft, synth::Round32(synth::Extended(residue) * decay));
    // This frame's sum: the channel's new contribution, then the whole residue.
    EXPECT_EQ(f.left, synth::Round32(synth::Round32(synth::Extended(now) + synth::Extended(last)) * 0.125L));
    EXPECT_EQ(s->residueRight, 0.0f) << "pan 255 leaves nothing on the right";
    for (int i = 0; i < 10; ++i) {
        residue = synth::Round32(synth::Extended(residue) * decay);
        EXPECT_EQ(s->residueLeft, residue);
        TypeParam::Render(s.get(), &f, 1);
    }
}

TYPED_TEST(CompactMixer, PanIsLinear) {
    auto song = fixture::PlainSong();
    song.header.attackStep[0] = 1.0f;
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, 57, 64}, {5, EV_END, 0}};
    for (std::uint8_t pan : {0, 128, 255}) {
        song.header.pan[0] = pan;
        auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
        RenderFrames<TypeParam>(s.get(), 300, 4096);
        const float l = s->lastLeft[0], r = s->lastRight[0];
        ASSERT_NE(l + r, 0.0f);
        if (pan == 0) {
            EXPECT_EQ(l, 0.0f);
        } else if (pan == 255) {
            EXPECT_EQ(r, 0.0f);
        } else {
            EXPECT_NEAR(double(l) / double(r), 128.0 / 127.0, 1e-5);
        }
    }
}

// The tune6 build differs from the first revision only in last bits: on a
// song without code 0 and with continuous waveforms only (a last-bit shift in
// a phase moves a square or saw edge by a frame) the outputs stay close.
TEST(CompactTune6, DiffersOnlyInTheLastBits) {
    synth::EngineFpuScope fpu;
    auto song = BusySong();
    for (int c = 1; c < 16; ++c) song.streams[c][0].code = 255;
    for (auto &w : song.header.initialWaveform) w = w % 2;  // sine and triangle
    const auto image = fixture::Image(song, trackfile::ImageFormat::Compact1);
    auto a = Start<Rev1>(image);
    const auto ra = RenderFrames<Rev1>(a.get(), 20000, 4096);
    auto b = Start<Rev1Tune6>(image);
    const auto rb = RenderFrames<Rev1Tune6>(b.get(), 20000, 4096);
    double worst = 0.0;
    int differing = 0;
    for (std::size_t i = 0; i < ra.size(); ++i) {
        worst = std::max(worst, std::abs(double(ra[i].left) - double(rb[i].left)));
        differing += Bits(ra[i].left) != Bits(rb[i].left);
    }
    EXPECT_GT(differing, 0);
    EXPECT_LT(worst, 1e-4);
}

}  // namespace
