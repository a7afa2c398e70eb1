// The extended event codes 148 to 172 with in-range and out-of-range
// arguments, the codes without an action, tempo, and the callback with the
// floating-point mode it runs under.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "synth/codes.h"
#include "synth/extended/host.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using extended::SynthState;
using fixture::Event;
using namespace synth;

class ExtendedEvents : public EngineFpuTest {};

// Channel 0 reads tempo 125 and then the given events in tick 0; one frame.
std::unique_ptr<SynthState> AfterTickZero(const std::vector<Event> &events) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 125}};
    song.streams[0].insert(song.streams[0].end(), events.begin(), events.end());
    song.streams[0].push_back({1, EV_END, 0});
    auto s = ext::Start(song);
    ext::Render(s.get(), 1);
    return s;
}

constexpr std::uint32_t kOneFifth = 0x3E4CCCCCu;  // 51/255 = 0.2 toward zero (nearest ends in ...CD)

TEST_F(ExtendedEvents, SettingsAndFlags) {
    struct Case {
        const char *name;
        std::vector<Event> events;
        std::function<void(const SynthState &)> check;
    };
    const Case cases[] = {
        {"self mod 51", {{0, EV_SELF_MOD, 51}}, [](const SynthState &s) { EXPECT_EQ(Bits(s.selfMod[0]), kOneFifth); }},
        {"self mod 255", {{0, EV_SELF_MOD, 255}}, [](const SynthState &s) { EXPECT_EQ(s.selfMod[0], 1.0f); }},
        {"tap 5", {{0, EV_TAP_FILTER, 5}}, [](const SynthState &s) { EXPECT_EQ(s.tapFilterSelect[0], 5); }},
        {"tap 6 ignored", {{0, EV_TAP_FILTER, 3}, {0, EV_TAP_FILTER, 6}},
         [](const SynthState &s) { EXPECT_EQ(s.tapFilterSelect[0], 3); }},
        {"tap 255 ignored", {{0, EV_TAP_FILTER, 3}, {0, EV_TAP_FILTER, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.tapFilterSelect[0], 3); }},
        {"tap off", {{0, EV_TAP_FILTER, 3}, {0, EV_TAP_FILTER, 0}},
         [](const SynthState &s) { EXPECT_EQ(s.tapFilterSelect[0], 0); }},
        {"waveform 200", {{0, EV_WAVEFORM, 200}},
         [](const SynthState &s) {
             EXPECT_EQ(s.waveform[0], 200);
             EXPECT_EQ(s.image.header.initialWaveform[0], WAVE_SINE) << "the image keeps its value";
         }},
        {"shape 200", {{0, EV_RES_SHAPE, 200}}, [](const SynthState &s) { EXPECT_EQ(s.voices[0].shape, 200); }},
        {"res cutoff", {{0, EV_RES_CUTOFF, 51}},
         [](const SynthState &s) {
             EXPECT_EQ(Bits(s.voices[0].cutoff), kOneFifth);
             EXPECT_LT(s.voices[0].lowFormantW, s.voices[1].lowFormantW);
             EXPECT_EQ(s.voices[0].refreshCount, 64);
         }},
        {"res resonance", {{0, EV_RES_RESONANCE, 255}},
         [](const SynthState &s) {
             EXPECT_EQ(s.voices[0].resonance, 1.0f);
             EXPECT_NEAR(s.voices[0].qFactor, 9.5353, 0.001);  // exp(3.455 - 1.2)
         }},
        {"sweep depth", {{0, EV_RES_SWEEP_DEPTH, 0}},
         [](const SynthState &s) {
             EXPECT_EQ(s.voices[0].sweepDepth, 0.0f);
             EXPECT_LT(s.voices[0].formantSpanW, s.voices[1].formantSpanW);
         }},
        {"slide time", {{0, EV_SLIDE_TIME, 51}},
         [](const SynthState &s) { EXPECT_EQ(Bits(s.voices[0].slideTime), kOneFifth); }},
        {"accent on", {{0, EV_ACCENT_ON, 1}, {0, EV_ACCENT_ON, 2}},
         [](const SynthState &s) { EXPECT_EQ(s.voices[0].accentOn, 1); }},
        {"accent off", {{0, EV_ACCENT_ON, 1}, {0, EV_ACCENT_ON, 0}, {0, EV_ACCENT_ON, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.voices[0].accentOn, 0); }},
        {"slide on", {{0, EV_SLIDE_ON, 1}, {0, EV_SLIDE_ON, 2}},
         [](const SynthState &s) { EXPECT_EQ(s.voices[0].slideOn, 1); }},
        {"accent", {{0, EV_ACCENT, 255}}, [](const SynthState &s) { EXPECT_EQ(s.voices[0].accent, 1.0f); }},
        {"drive", {{0, EV_DRIVE, 255}}, [](const SynthState &s) { EXPECT_EQ(s.drive[0], 255); }},
        {"clip on", {{0, EV_CLIP, 1}, {0, EV_CLIP, 2}}, [](const SynthState &s) { EXPECT_EQ(s.clip[0], 1); }},
        {"clip off", {{0, EV_CLIP, 1}, {0, EV_CLIP, 0}}, [](const SynthState &s) { EXPECT_EQ(s.clip[0], 0); }},
        {"delay on", {{0, EV_DELAY_MODE, 1}, {0, EV_DELAY_MODE, 3}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].enabled, 1); }},
        {"delay off", {{0, EV_DELAY_MODE, 1}, {0, EV_DELAY_MODE, 0}, {0, EV_DELAY_MODE, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].enabled, 0); }},
        {"delay feedback 255", {{0, EV_DELAY_FEEDBACK, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].feedback, 1.0f); }},
        {"delay feedback 51", {{0, EV_DELAY_FEEDBACK, 51}},
         [](const SynthState &s) { EXPECT_EQ(Bits(s.delays[0].feedback), kOneFifth); }},
        {"delay 255 ticks", {{0, EV_DELAY_TICKS, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].length, 224910); }},
        {"delay ticks at the current tempo", {{0, EV_TEMPO, 150}, {0, EV_DELAY_TICKS, 1}, {0, EV_TEMPO, 125}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].length, 735); }},
        {"divide by 1", {{0, EV_TEMPO, 150}, {0, EV_DELAY_TICKS, 1}, {0, EV_DELAY_DIVIDE, 0}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].length, 735); }},
        {"halve", {{0, EV_TEMPO, 150}, {0, EV_DELAY_TICKS, 1}, {0, EV_DELAY_DIVIDE, 1}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].length, 367); }},
        {"divide by 256", {{0, EV_DELAY_TICKS, 255}, {0, EV_DELAY_DIVIDE, 255}},
         [](const SynthState &s) { EXPECT_EQ(s.delays[0].length, 878); }},
        {"cut on release", {{0, EV_RES_CUT, 1}, {0, EV_RES_CUT, 2}},
         [](const SynthState &s) { EXPECT_EQ(s.voices[0].cutOnRelease, 1); }},
        {"delay mod", {{0, EV_DELAY_MOD, 200}}, [](const SynthState &s) { EXPECT_EQ(s.delayModDepth[0], 200); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto s = AfterTickZero(k.events);
        k.check(*s);
    }
}

// Codes without an action change nothing but the channel's position and
// tick count: the state is the one an entry without effect (a volume above
// 64) leaves.
TEST_F(ExtendedEvents, CodesWithoutAnActionChangeNothing) {
    auto reference = AfterTickZero({{0, 45, 64}, {0, EV_VOLUME, 255}});
    const std::uint8_t codes[] = {138, 139, 140, 141, 142, 143, 158, 173, 200, 254, 255};
    for (std::uint8_t code : codes) {
        for (std::uint8_t argument : {0, 77, 255}) {
            auto s = AfterTickZero({{0, 45, 64}, {0, code, argument}});
            EXPECT_TRUE(ext::SameRunTimeFields(*s, *reference)) << int(code) << " " << int(argument);
        }
    }
}

TEST_F(ExtendedEvents, Tempo) {
    const struct {
        std::vector<Event> events;
        std::int32_t framesPerTick;
    } cases[] = {
        {{}, 882},
        {{{0, EV_TEMPO, 150}}, 735},
        {{{0, EV_TEMPO, 1}}, 110250},
        {{{0, EV_TEMPO, 255}}, 432},
        {{{0, EV_TEMPO, 0}}, 882},  // no length: the tempo stays
        {{{0, EV_TEMPO, 255}, {0, EV_TEMPO, 0}}, 432},
    };
    for (const auto &k : cases) {
        auto s = AfterTickZero(k.events);
        EXPECT_EQ(s->framesPerTick, k.framesPerTick);
        EXPECT_EQ(s->framesLeft, std::uint32_t(k.framesPerTick - 1));
    }
}

// A song that sets no tempo in its first tick stands still: the countdown
// reloaded with 0 wraps, and the next tick is 2^32 frames away.
TEST_F(ExtendedEvents, NoTempoInTheFirstTick) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, 45, 64}, {1, EV_PAN, 3}, {1, EV_END, 0}};
    auto s = ext::Start(song);
    ext::Render(s.get(), 3000);
    EXPECT_EQ(s->framesLeft, 0xFFFFFFFFu - 2999u);
    EXPECT_EQ(s->image.header.pan[0], 128);
}

std::vector<std::pair<std::int32_t, std::uint32_t>> calls;
void Record(std::int32_t channel, std::uint32_t argument) { calls.emplace_back(channel, argument); }

// The callback runs in channel order, then stream order, at the event's
// tick, with the channel and the argument.
TEST_F(ExtendedEvents, CallbackReceivesChannelAndArgument) {
    auto song = fixture::PlainSong();
    song.streams[9] = {{0, EV_CALLBACK, 7}, {2, EV_CALLBACK, 255}, {1, EV_END, 0}};
    song.streams[2] = {{0, EV_TEMPO, 255}, {0, EV_CALLBACK, 1}, {0, EV_CALLBACK, 0}, {3, EV_END, 0}};
    auto s = ext::Start(song);
    s->eventCallback = Record;
    calls.clear();
    ext::Render(s.get(), 1);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{2, 1}, {2, 0}, {9, 7}}));
    ext::Render(s.get(), 2 * 432 - 1);
    EXPECT_EQ(calls.size(), 3u);
    ext::Render(s.get(), 1);
    EXPECT_EQ(calls.back(), (std::pair<std::int32_t, std::uint32_t>{9, 255}));
}

// Without a callback the event does nothing, yet it still resets the tick
// count, so the next entry's delta counts from it.
TEST_F(ExtendedEvents, CallbackEventWithoutACallbackStillCountsAsAnEntry) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {5, EV_CALLBACK, 9}, {3, EV_PAN, 9}, {1, EV_END, 0}};
    auto s = ext::Start(song);
    ext::Render(s.get(), 8 * 432);
    EXPECT_EQ(s->image.header.pan[0], 128);
    ext::Render(s.get(), 1);
    EXPECT_EQ(s->image.header.pan[0], 9);
}

// What a routine saw of the floating-point mode and what its arithmetic gave.
// 1/5 rounds up to nearest in all three types, so truncation shows in its
// last bit; 1/0 traps under the engine's mode, which unmasks zero-divide.
struct HostArithmetic {
    std::uint16_t controlWord;
    std::uint32_t mxcsr;  // without the exception flags, which are sticky
    long double fifthExtended;
    double fifthDouble;
    float fifthFloat;
    long double overZero;
};

constexpr std::uint32_t kMxcsrFlags = 0x3F;

long double FifthExtended() {
    volatile long double one = 1.0L, five = 5.0L;
    return one / five;
}

HostArithmetic Arithmetic() {
    volatile double oneDouble = 1.0, fiveDouble = 5.0;
    volatile float oneFloat = 1.0f, fiveFloat = 5.0f;
    volatile long double one = 1.0L, zero = 0.0L;
    return {synth::ReadControlWord(), _mm_getcsr() & ~kMxcsrFlags, FifthExtended(), oneDouble / fiveDouble,
            oneFloat / fiveFloat, one / zero};
}

std::vector<HostArithmetic> arithmeticInCallbacks;

// Does its arithmetic and leaves a mode of its own loaded (single precision,
// MXCSR rounding down): the engine must load its own again.
void DoArithmetic(std::int32_t, std::uint32_t) {
    arithmeticInCallbacks.push_back(Arithmetic());
    synth::LoadControlWord(0x007F);
    _mm_setcsr(0x3F80);
}

// Loads a host's mode for the test and gives the test's back.
class HostModeForTest {
public:
    HostModeForTest(std::uint16_t controlWord, std::uint32_t mxcsr)
        : controlWord_(synth::ReadControlWord()), mxcsr_(_mm_getcsr()) {
        synth::LoadControlWord(controlWord);
        _mm_setcsr(mxcsr);
    }
    ~HostModeForTest() {
        synth::LoadControlWord(controlWord_);
        _mm_setcsr(mxcsr_);
    }

private:
    std::uint16_t controlWord_;
    std::uint32_t mxcsr_;
};

// Callbacks from channels 3 and 12 in ticks 0, 2 and 5, among sounding
// channels before and after them in the same frames.
fixture::SongDescription CallbackSong() {
    auto song = fixture::PlainSong();
    song.header.initialWaveform[5] = WAVE_NOISE;
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {3, 52, 64}, {9, EV_END, 0}};
    song.streams[3] = {{0, EV_CALLBACK, 1}, {2, EV_CALLBACK, 2}, {3, EV_CALLBACK, 3}, {1, EV_END, 0}};
    song.streams[5] = {{0, 50, 64}, {2, EV_PAN, 200}, {9, EV_END, 0}};
    song.streams[12] = {{5, EV_CALLBACK, 4}, {1, EV_END, 0}};
    song.streams[14] = {{0, 57, 64}, {5, 59, 64}, {9, EV_END, 0}};
    return song;
}

// The routine runs under the mode the host called HostRender with, the x87
// control word and MXCSR alike, and its arithmetic is the host's (under the
// engine's mode its 1/0 kills the test with SIGFPE). Whatever mode it leaves
// loaded, the engine renders the block on under its own: the sound is the
// sound without a callback, to the bit. HostRender gives the host's mode
// back. The host's own 1/0 before HostOpen leaves the zero-divide flag set,
// and so also shows that entering the engine does not trap on it.
TEST(ExtendedCallbackMode, RoutineRunsUnderTheHostsMode) {
    const auto image = ext::Image(CallbackSong());
    constexpr int kFrames = 3 * 2048;
    std::vector<StereoFrame> reference;
    long double fifthUnderTheEngine;
    {
        const synth::EngineFpuScope engine;
        auto s = ext::Start(image);
        reference = ext::Render(s.get(), kFrames);
        fifthUnderTheEngine = FifthExtended();
    }
    const struct {
        std::uint16_t controlWord;
        std::uint32_t mxcsr;
    } hosts[] = {
        {0x037F, 0x1F80},  // the defaults: round to nearest, every exception masked
        {0x0A7F, 0x5F80},  // double precision and rounding up in both units
    };
    for (const auto &host : hosts) {
        SCOPED_TRACE(::testing::Message() << std::hex << host.controlWord << " " << host.mxcsr);
        const HostModeForTest mode(host.controlWord, host.mxcsr);
        const HostArithmetic expected = Arithmetic();
        ASSERT_NE(expected.fifthExtended, fifthUnderTheEngine) << "the host's mode must show in the arithmetic";

        auto s = std::make_unique<SynthState>();
        extended::HostOpen(s.get(), image.data(), std::uint32_t(image.size()), DoArithmetic);
        extended::HostStartWithoutFade(s.get());
        arithmeticInCallbacks.clear();
        std::vector<StereoFrame> out(kFrames);
        for (int block = 0; block < kFrames; block += 2048) {
            ASSERT_TRUE(extended::HostRender(s.get(), out.data() + block, 2048));
        }
        ASSERT_EQ(arithmeticInCallbacks.size(), 4u);
        for (const HostArithmetic &seen : arithmeticInCallbacks) {
            EXPECT_EQ(seen.controlWord, host.controlWord);
            EXPECT_EQ(seen.mxcsr, host.mxcsr);
            EXPECT_EQ(seen.fifthExtended, expected.fifthExtended);
            EXPECT_EQ(seen.fifthDouble, expected.fifthDouble);
            EXPECT_EQ(Bits(seen.fifthFloat), Bits(expected.fifthFloat));
            EXPECT_EQ(seen.overZero, expected.overZero);
        }
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), kFrames * sizeof(StereoFrame)), 0);
        EXPECT_EQ(synth::ReadControlWord(), host.controlWord);
        EXPECT_EQ(_mm_getcsr() & ~kMxcsrFlags, host.mxcsr);
    }
}

}  // namespace
