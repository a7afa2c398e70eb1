// The player's servicing logic against the scripted device: set-up order,
// ring order, the drain and one-per-poll policies, still-playing answers, a
// missing device and the play controls of the extended programs.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

#include "player/player.h"
#include "player/scripted/wave_out_scripted.h"
#include "tests/player_test_engine.h"
#include "tests/player_trace.h"

namespace {

using player::Headers;
using player::RingIndex;
using player::scripted::Call;
using player::scripted::Script;
using namespace player_test;

constexpr std::int32_t COMPACT = player::COMPACT_BUFFER_FRAMES;
constexpr std::int32_t EXTENDED = player::EXTENDED_BUFFER_FRAMES;
const std::uint8_t IMAGE[4] = {};

int Count(Call call) {
    int n = 0;
    for (int i = 0; i < player::scripted::LogLength(); ++i) n += player::scripted::LogEntry(i).call == call;
    return n;
}

// A loop that finds the next header still queued waits for it (D0: a wait
// for slot 0); the scripted device sleeps the poll interval for it.
constexpr const char *FIRST_PASS_DRAIN = "I O U0 R0 P0 W0 U1 R1 P1 W1 U2 R2 P2 W2 U3 R3 P3 W3 D0";
constexpr const char *FIRST_PASS_POLL = "I O U0 R0 P0 W0 S U1 R1 P1 W1 S U2 R2 P2 W2 S U3 R3 P3 W3";

// Every case starts from a fresh device and ring; the player loads the
// engine's control word, the caller's comes back afterwards.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(Script{}); }
    void TearDown() override { synth::LoadControlWord(savedWord_); }

    void Fresh(const Script &script) {
        player::scripted::Reset(script);
        player::Device = nullptr;
        player::RingIndex = 0;
        for (player::WaveHeader &h : Headers) h = player::WaveHeader{};
    }

    // Runs one of the endless loops until the script has seen `sleeps` sleeps.
    template <class Run>
    void RunFor(int sleeps, Run run) {
        std::jmp_buf stop;
        player::scripted::CurrentScript().stopAfterSleeps = sleeps;
        player::scripted::CurrentScript().stop = &stop;
        if (setjmp(stop) == 0) run();
        player::scripted::CurrentScript().stop = nullptr;
    }

    plain::SynthState plainState_{};
    controlled::SynthState controlledState_{};

private:
    std::uint16_t savedWord_ = synth::ReadControlWord();
};

TEST_F(PlayerTest, OpenBuildsTheEngineUnderItsControlWordThenSeedsThenOpens) {
    player::PlayerOpen<COMPACT>(&plainState_, IMAGE, sizeof IMAGE);
    ASSERT_EQ(Trace(), "I O");
    EXPECT_EQ(player::scripted::LogEntry(0).detail, synth::FPU_CONTROL_WORD);
    // Seeded after SynthInit and before the device is opened.
    EXPECT_EQ(player::scripted::LogEntry(1).detail, synth::NOISE_SEED_AT_START);
    EXPECT_EQ(synth::NoiseSeed, synth::NOISE_SEED_AT_START);
    EXPECT_NE(player::Device, nullptr);
    EXPECT_EQ(RingIndex, 0u);
    for (std::uint32_t k = 0; k < player::RING_LENGTH; ++k) {
        EXPECT_EQ(Headers[k].lpData, reinterpret_cast<char *>(player::RingFrames + k * COMPACT));
        EXPECT_EQ(Headers[k].dwBufferLength, 32768u);
        EXPECT_EQ(Headers[k].dwFlags, player::HEADER_DONE);
        EXPECT_EQ(Headers[k].lpNext, nullptr);
        EXPECT_EQ(Headers[k].dwUser, 0u);
    }
}

TEST_F(PlayerTest, ExtendedOpenStoresTheCallbackAfterSynthInit) {
    const controlled::EventCallback host = [](std::int32_t, std::uint32_t) {};
    player::PlayerOpen<EXTENDED>(&controlledState_, IMAGE, sizeof IMAGE, host);
    EXPECT_EQ(Trace(), "I O");
    EXPECT_EQ(controlledState_.eventCallback, host);
    EXPECT_EQ(Headers[3].dwBufferLength, 16384u);
    EXPECT_EQ(Headers[3].lpData, reinterpret_cast<char *>(player::RingFrames + 3 * EXTENDED));
}

TEST_F(PlayerTest, DrainFirstPassRendersAndQueuesAllFourInOneBurst) {
    RunFor(1, [&] { player::PlayerRunDrain<COMPACT>(&plainState_, IMAGE, sizeof IMAGE); });
    EXPECT_EQ(Trace(), FIRST_PASS_DRAIN);
    for (int i = 0; i < player::scripted::LogLength(); ++i) {
        const player::scripted::Record &r = player::scripted::LogEntry(i);
        if (r.call == Call::Render) {
            EXPECT_EQ(r.detail, std::uint32_t(COMPACT));
        }
        if (r.call == Call::Prepare || r.call == Call::Unprepare || r.call == Call::Write) {
            EXPECT_EQ(r.detail, sizeof(player::WaveHeader));
            EXPECT_EQ(r.result, player::WAVE_OK);
        }
        if (r.call == Call::Sleep || r.call == Call::Wait) {
            EXPECT_EQ(r.detail, 25u);
        }
    }
}

TEST_F(PlayerTest, DrainRefillsEveryReturnedBufferBeforeItSleepsAgain) {
    Script script;
    script.finishPerSleep = 3;
    Fresh(script);
    RunFor(3, [&] { player::PlayerRunDrain<COMPACT>(&plainState_, IMAGE, sizeof IMAGE); });
    EXPECT_EQ(Trace(), std::string(FIRST_PASS_DRAIN) +
                           " U0 R0 P0 W0 U1 R1 P1 W1 U2 R2 P2 W2 D3"
                           " U3 R3 P3 W3 U0 R0 P0 W0 U1 R1 P1 W1 D2");
}

TEST_F(PlayerTest, OnePerPollFirstPassTakesFourPolls) {
    RunFor(5, [&] { player::PlayerRunOnePerPoll<COMPACT>(&plainState_, IMAGE, sizeof IMAGE); });
    // The fourth poll leaves buffer 0 next and still queued, so it waits for
    // it; so does the fifth, which finds it still queued: no device call.
    EXPECT_EQ(Trace(), std::string(FIRST_PASS_POLL) + " D0 D0");
}

TEST_F(PlayerTest, OnePerPollRefillsOneBufferPerPollEvenWhenSeveralCameBack) {
    RunFor(4, [&] { player::PlayerRunOnePerPoll<COMPACT>(&plainState_, IMAGE, sizeof IMAGE); });
    player::scripted::FinishOldest();
    player::scripted::FinishOldest();
    const int mark = player::scripted::LogLength();
    for (int i = 0; i < 3; ++i) player::PlayerPollTurn<COMPACT>(&plainState_);
    // A poll that leaves a returned buffer next sleeps; one that leaves a
    // queued one next waits for it.
    EXPECT_EQ(Trace(mark), "U0 R0 P0 W0 S U1 R1 P1 W1 D2 D2");
}

TEST_F(PlayerTest, ADoneBufferThatIsNotNextWaitsForTheOnesAheadOfIt) {
    player::PlayerOpen<COMPACT>(&plainState_, IMAGE, sizeof IMAGE);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(player::PlayerPump<COMPACT>(&plainState_));
    player::scripted::Finish(2);
    int mark = player::scripted::LogLength();
    EXPECT_FALSE(player::PlayerPump<COMPACT>(&plainState_));
    player::PlayerDrainTurn<COMPACT>(&plainState_);
    EXPECT_EQ(Trace(mark), "D0");
    EXPECT_EQ(Headers[2].dwFlags & player::HEADER_DONE, player::HEADER_DONE);

    player::scripted::Finish(0);
    mark = player::scripted::LogLength();
    EXPECT_TRUE(player::PlayerPump<COMPACT>(&plainState_));
    EXPECT_FALSE(player::PlayerPump<COMPACT>(&plainState_));  // 1 is next and still queued
    player::scripted::Finish(1);
    EXPECT_TRUE(player::PlayerPump<COMPACT>(&plainState_));
    EXPECT_TRUE(player::PlayerPump<COMPACT>(&plainState_));
    EXPECT_EQ(Trace(mark), "U0 R0 P0 W0 U1 R1 P1 W1 U2 R2 P2 W2");
    EXPECT_EQ(RingIndex, 3u);
}

TEST_F(PlayerTest, StillPlayingMakesTheDrainTryTheSameHeaderAgainWithoutSleeping) {
    player::PlayerOpen<COMPACT>(&plainState_, IMAGE, sizeof IMAGE);
    for (int k = 0; k < 4; ++k) player::PlayerDrainTurn<COMPACT>(&plainState_);
    player::scripted::FinishOldest();
    player::scripted::CurrentScript().stillPlayingReplies = 2;
    const int mark = player::scripted::LogLength();

    player::PlayerDrainTurn<COMPACT>(&plainState_);
    player::PlayerDrainTurn<COMPACT>(&plainState_);
    // Header, flags and ring position untouched by a still-playing answer.
    EXPECT_EQ(RingIndex, 0u);
    EXPECT_EQ(Headers[0].dwFlags & player::HEADER_DONE, player::HEADER_DONE);
    player::PlayerDrainTurn<COMPACT>(&plainState_);
    player::PlayerDrainTurn<COMPACT>(&plainState_);
    EXPECT_EQ(Trace(mark), "U0=33 U0=33 U0 R0 P0 W0 D1");
}

TEST_F(PlayerTest, StillPlayingMakesThePumpReturnFalseAndThePollSleep) {
    player::PlayerOpen<COMPACT>(&plainState_, IMAGE, sizeof IMAGE);
    for (int k = 0; k < 4; ++k) player::PlayerPump<COMPACT>(&plainState_);
    player::scripted::FinishOldest();
    player::scripted::CurrentScript().stillPlayingReplies = 1;
    const int mark = player::scripted::LogLength();

    EXPECT_FALSE(player::PlayerPump<COMPACT>(&plainState_));
    EXPECT_EQ(RingIndex, 0u);
    EXPECT_EQ(Headers[0].dwFlags & player::HEADER_DONE, player::HEADER_DONE);
    player::PlayerPollTurn<COMPACT>(&plainState_);
    EXPECT_EQ(Trace(mark), "U0=33 U0 R0 P0 W0 D1");
}

// Without a device the four headers marked done at start are rendered once
// each and never come back; the loop idles in its sleeps for ever.
TEST_F(PlayerTest, WithoutADeviceEveryPolicyRendersExactlyFourBuffersAndIdles) {
    struct Case {
        const char *policy;
        void (*run)(plain::SynthState *, controlled::SynthState *);
    };
    const Case cases[] = {
        {"drain", [](plain::SynthState *p, controlled::SynthState *) {
             player::PlayerRunDrain<COMPACT>(p, IMAGE, sizeof IMAGE);
         }},
        {"one per poll", [](plain::SynthState *p, controlled::SynthState *) {
             player::PlayerRunOnePerPoll<COMPACT>(p, IMAGE, sizeof IMAGE);
         }},
        {"extended", [](plain::SynthState *, controlled::SynthState *c) {
             player::PlayerRunExtended<EXTENDED>(c, IMAGE, sizeof IMAGE);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.policy);
        Script script;
        script.deviceOpens = false;
        script.finishPerSleep = 4;  // a device that would play everything, if there were one
        Fresh(script);
        RunFor(40, [&] { c.run(&plainState_, &controlledState_); });
        EXPECT_EQ(Count(Call::Render), 4);
        // The headers are neither queued nor done: each policy waits for the
        // next one, which every layer turns into a sleep of the poll interval.
        EXPECT_EQ(Count(Call::Sleep) + Count(Call::Wait), 40);
        EXPECT_GE(Count(Call::Wait), 37);
        EXPECT_EQ(player::Device, nullptr);
        for (int i = 0; i < player::scripted::LogLength(); ++i) {
            const player::scripted::Record &r = player::scripted::LogEntry(i);
            if (r.call == Call::Write) {
                EXPECT_EQ(r.result, player::WAVE_INVALID_HANDLE);
            }
        }
        // Buffers 0 to 3 in ring order; the ring is back at 0 and stays there.
        std::string renders;
        for (int i = 0; i < player::scripted::LogLength(); ++i) {
            const player::scripted::Record &r = player::scripted::LogEntry(i);
            if (r.call == Call::Render) renders += char('0' + r.header);
        }
        EXPECT_EQ(renders, "0123");
        EXPECT_EQ(RingIndex, 0u);
    }
}

TEST_F(PlayerTest, ExtendedProgramStartsWithAFadeInAndOneBufferPerPoll) {
    RunFor(5, [&] { player::PlayerRunExtended<EXTENDED>(&controlledState_, IMAGE, sizeof IMAGE); });
    EXPECT_EQ(Trace(), "I O U0 R0+in P0 W0 S U1 R1 P1 W1 S U2 R2 P2 W2 S U3 R3 P3 W3 D0 D0");
    EXPECT_EQ(controlledState_.eventCallback, nullptr);
    EXPECT_EQ(controlledState_.playing, 1);
    EXPECT_EQ(player::scripted::LogEntry(3).detail, std::uint32_t(EXTENDED));
}

// The table of the two play bytes as the pump sees them.
TEST_F(PlayerTest, ExtendedPumpFollowsThePlayBytes) {
    controlled::SynthState &s = controlledState_;
    player::PlayerOpen<EXTENDED>(&s, IMAGE, sizeof IMAGE, nullptr);
    player::PlayerRequestStart(&s);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(player::PlayerPump<EXTENDED>(&s));
    EXPECT_EQ(Trace(2), "U0 R0+in P0 W0 U1 R1 P1 W1 U2 R2 P2 W2 U3 R3 P3 W3");

    // playing 1, playRequest 0: the stop waits for a free buffer, which then
    // carries the fade-out.
    s.playRequest = 0;
    int mark = player::scripted::LogLength();
    EXPECT_FALSE(player::PlayerPump<EXTENDED>(&s));
    player::scripted::FinishOldest();
    EXPECT_TRUE(player::PlayerPump<EXTENDED>(&s));
    EXPECT_EQ(Trace(mark), "U0 R0-out P0 W0");
    EXPECT_EQ(s.playing, 0);

    // playing 0, playRequest 0: nothing rendered, the device not touched,
    // although every buffer has come back.
    for (int k = 0; k < 4; ++k) player::scripted::FinishOldest();
    mark = player::scripted::LogLength();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(player::PlayerPump<EXTENDED>(&s));
    EXPECT_EQ(Trace(mark), "");
    EXPECT_EQ(s.renders, 5);
    EXPECT_EQ(RingIndex, 1u);

    // playRequest 1 again: servicing resumes at RingIndex with a fade-in.
    s.playRequest = 1;
    EXPECT_TRUE(player::PlayerPump<EXTENDED>(&s));
    EXPECT_TRUE(player::PlayerPump<EXTENDED>(&s));
    EXPECT_EQ(Trace(mark), "U1 R1+in P1 W1 U2 R2 P2 W2");
}

}  // namespace
