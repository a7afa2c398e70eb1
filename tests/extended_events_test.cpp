// The extended event codes 148 to 172 with in-range and out-of-range
// arguments, the codes without an action, tempo, and the callback.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "synth/codes.h"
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

}  // namespace
