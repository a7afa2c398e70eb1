// One program as the build makes it (player/programs/program.cpp with the
// program's facts header, both built into this test) on the scripted device:
// what it sets up before it opens the device, the order in which it services
// the ring, the length of its buffers, how many buffers it refills when
// several come back at once, and that what it queues is its song as its
// engine renders it, faded in or not. The facts are the program's row of the
// programs' table; what each fact means is written out here, so a player
// that does something else with them fails.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/scripted/wave_out_scripted.h"
#include "program_facts.h"
#include "synth/numeric.h"
#include "tests/player_reference.h"
#include "tests/player_trace.h"
#include "trackfile/images.h"
#include "trackfile/programs.h"

namespace {

enum class Policy { Drain, OnePerPoll };

struct Expected {
    const trackfile::SongImage *image;
    std::int32_t framesPerBuffer;
    Policy policy;
    bool fadesIn;  // the first buffer rises from silence
};

namespace engine = program::engine;
constexpr Expected THIS = {&program::IMAGE, program::FRAMES,
                           program::POLICY == trackfile::ServicePolicy::Drain ? Policy::Drain : Policy::OnePerPoll,
                           program::STARTS_WITH_FADE};

}  // namespace

namespace {

constexpr std::uint32_t NOISE_SEED = 0x12345678u;
constexpr std::uint16_t CONTROL_WORD = 0x0F7B;
// Sleeps before the test stops the program, and buffers the device hands
// back at each: more than one, so the two policies part.
constexpr int SLEEPS = 6;
constexpr int FINISHED_PER_SLEEP = 3;

std::vector<synth::StereoFrame> Queued;
std::vector<std::uint32_t> QueuedLengths;

void Collect(const player::WaveHeader *h) {
    const auto *frames = reinterpret_cast<const synth::StereoFrame *>(h->lpData);
    Queued.insert(Queued.end(), frames, frames + h->dwBufferLength / sizeof(synth::StereoFrame));
    QueuedLengths.push_back(h->dwBufferLength);
}

engine::SynthState Reference;

// The song as the engine renders it from a state set up by hand: SynthInit,
// the seed, the start request of a program that fades in, then blocks of
// the program's length.
template <class State>
std::vector<synth::StereoFrame> RenderSong(State *state, bool fadeIn, std::size_t frames) {
    std::vector<synth::StereoFrame> out(frames);
    synth::EngineFpuScope fpu;
    SynthInit(state, THIS.image->bytes, THIS.image->length);
    synth::NoiseSeed = NOISE_SEED;
    if constexpr (requires { state->playRequest; }) {
        state->playing = fadeIn ? 0 : 1;
        state->playRequest = 1;
    }
    for (std::size_t at = 0; at < frames; at += std::size_t(THIS.framesPerBuffer)) {
        SynthRender(state, out.data() + at, THIS.framesPerBuffer);
    }
    return out;
}

class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override {
        Queued.clear();
        QueuedLengths.clear();
        player::scripted::Script script;
        script.finishPerSleep = FINISHED_PER_SLEEP;
        script.stopAfterSleeps = SLEEPS;
        script.onWrite = Collect;
        player::scripted::Reset(script);
        std::jmp_buf stop;
        player::scripted::CurrentScript().stop = &stop;
        if (setjmp(stop) == 0) player::PlayerMain();
        wordWhileRunning_ = synth::ReadControlWord();
    }
    void TearDown() override { synth::LoadControlWord(savedWord_); }

    std::uint16_t wordWhileRunning_ = 0;

private:
    std::uint16_t savedWord_ = synth::ReadControlWord();
};

TEST_F(ProgramFile, OpensTheDeviceAfterSeedingUnderTheEnginesMode) {
    ASSERT_GT(player::scripted::LogLength(), 0);
    const player::scripted::Record &open = player::scripted::LogEntry(0);
    EXPECT_EQ(open.call, player::scripted::Call::Open);
    EXPECT_EQ(open.detail, NOISE_SEED) << "the noise seed when the device is opened";
    EXPECT_EQ(wordWhileRunning_, CONTROL_WORD);
}

// Each service is unprepare, prepare, write of the slot at the ring index,
// in ring order; after a sleep that hands back three buffers, a draining
// program refills all three before it sleeps again, the others one. A
// draining program sleeps only by waiting for the next header, still queued;
// the others find it back already, as the device hands back more than they
// refill, and sleep the poll interval.
TEST_F(ProgramFile, ServicesTheRingInOrderByItsPolicy) {
    std::string expected = "O";
    int slot = 0;
    for (int sleep = 0; sleep < SLEEPS; ++sleep) {
        const int refills = THIS.policy == Policy::OnePerPoll ? 1 : sleep == 0 ? 4 : FINISHED_PER_SLEEP;
        for (int i = 0; i < refills; ++i, slot = (slot + 1) % 4) {
            const char k = char('0' + slot);
            expected += std::string(" U") + k + " P" + k + " W" + k;
        }
        expected += THIS.policy == Policy::OnePerPoll ? std::string(" S") : std::string(" D") + char('0' + slot);
    }
    EXPECT_EQ(player_test::Trace(), expected);
    ASSERT_FALSE(QueuedLengths.empty());
    for (std::uint32_t length : QueuedLengths) ASSERT_EQ(length, std::uint32_t(THIS.framesPerBuffer) * 8u);
}

TEST_F(ProgramFile, QueuesItsSongAsItsEngineRendersIt) {
    ASSERT_FALSE(Queued.empty());
    const std::vector<synth::StereoFrame> song = RenderSong(&Reference, THIS.fadesIn, Queued.size());
    EXPECT_EQ(std::memcmp(Queued.data(), song.data(), Queued.size() * sizeof(synth::StereoFrame)), 0);

    // A fade-in spans the first buffer and nothing after it.
    const std::size_t block = std::size_t(THIS.framesPerBuffer);
    const std::vector<synth::StereoFrame> unfaded = RenderSong(&Reference, false, Queued.size());
    const std::size_t firstBlockBytes = block * sizeof(synth::StereoFrame);
    EXPECT_EQ(std::memcmp(Queued.data(), unfaded.data(), firstBlockBytes) != 0, THIS.fadesIn);
    EXPECT_EQ(std::memcmp(Queued.data() + block, unfaded.data() + block, (Queued.size() - block) * sizeof(synth::StereoFrame)), 0);
    if (THIS.fadesIn) {
        // It starts from silence: frame 0 carries only the 1e-24 guard.
        EXPECT_LT(std::abs(Queued[0].left), 1e-20f);
        EXPECT_LT(std::abs(Queued[0].right), 1e-20f);
    }
}

// What the tools render for the program (`tunetool render tuneN`, and the
// reference of the end-to-end tests) is what its file plays.
TEST_F(ProgramFile, QueuesWhatTheToolsRenderForIt) {
    const trackfile::Program *program = trackfile::FindProgram(program::NAME);
    ASSERT_NE(program, nullptr);
    const std::vector<synth::StereoFrame> rendered = player_test::RenderProgram(*program, Queued.size());
    ASSERT_EQ(rendered.size(), Queued.size());
    EXPECT_EQ(std::memcmp(Queued.data(), rendered.data(), Queued.size() * sizeof(synth::StereoFrame)), 0);
}

}  // namespace
