// Each program's player loop with its real engine and image, on the scripted
// device: the stream of buffers it queues equals the program rendered without
// a device, bit for bit, and the images carry what their formats require.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "player/player.h"
#include "player/scripted/wave_out_scripted.h"
#include "synth/codes.h"
#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"
#include "tests/player_reference.h"
#include "trackfile/programs.h"

namespace {

constexpr int BUFFERS = 10;

std::vector<synth::StereoFrame> Queued;

void Collect(const player::WaveHeader *h) {
    const auto *frames = reinterpret_cast<const synth::StereoFrame *>(h->lpData);
    Queued.insert(Queued.end(), frames, frames + h->dwBufferLength / sizeof(synth::StereoFrame));
}

compact::rev1::SynthState Rev1State;
compact::rev1_tune6::SynthState Tune6State;
compact::rev2::SynthState Rev2State;
extended::SynthState ExtendedState;

// What each program's PlayerMain runs.
void RunProgram(const char *name) {
    using namespace player;
    const trackfile::SongImage *i = trackfile::FindProgram(name)->image;
    const std::string n = name;
    if (n == "tune1" || n == "tune2") PlayerRunExtended<EXTENDED_BUFFER_FRAMES>(&ExtendedState, i->bytes, i->length);
    if (n == "tune3") PlayerRunDrain<COMPACT_BUFFER_FRAMES>(&Rev1State, i->bytes, i->length);
    if (n == "tune4" || n == "tune5") PlayerRunDrain<COMPACT_BUFFER_FRAMES>(&Rev2State, i->bytes, i->length);
    if (n == "tune6") PlayerRunOnePerPoll<COMPACT_BUFFER_FRAMES>(&Tune6State, i->bytes, i->length);
}

class ProgramTest : public ::testing::TestWithParam<const char *> {
protected:
    void TearDown() override { synth::LoadControlWord(savedWord_); }

private:
    std::uint16_t savedWord_ = synth::ReadControlWord();
};

TEST_P(ProgramTest, QueuesExactlyWhatTheReferenceRenders) {
    const trackfile::Program *program = trackfile::FindProgram(GetParam());
    ASSERT_NE(program, nullptr);
    Queued.clear();
    player::scripted::Script script;
    script.finishPerSleep = 1;
    script.onWrite = Collect;
    player::scripted::Reset(script);
    player::RingIndex = 0;

    std::jmp_buf stop;
    player::scripted::CurrentScript().stop = &stop;
    player::scripted::CurrentScript().stopAfterSleeps = BUFFERS;
    if (setjmp(stop) == 0) RunProgram(GetParam());

    const std::size_t frames = Queued.size();
    ASSERT_GE(frames, std::size_t(BUFFERS) * std::size_t(program->framesPerBuffer));
    const std::vector<synth::StereoFrame> reference = player_test::RenderProgram(*program, frames);
    ASSERT_EQ(reference.size(), frames);
    EXPECT_EQ(std::memcmp(Queued.data(), reference.data(), frames * sizeof(synth::StereoFrame)), 0);

    // Not silence: the placeholder songs must be heard.
    float peak = 0.0f;
    for (const synth::StereoFrame &f : Queued) peak = std::max({peak, std::abs(f.left), std::abs(f.right)});
    EXPECT_GT(peak, 0.01f);
    if (program->startsWithFade) {
        // The first block rises from silence: frame 0 is only the 1e-24 guard.
        EXPECT_LT(std::abs(Queued[0].left), 1e-20f);
        EXPECT_LT(std::abs(Queued[0].right), 1e-20f);
    }
}

INSTANTIATE_TEST_SUITE_P(AllSix, ProgramTest, ::testing::Values("tune1", "tune2", "tune3", "tune4", "tune5", "tune6"),
                         [](const auto &test) { return std::string(test.param); });

TEST(ProgramTable, EveryProgramHasItsEngineBlockAndImageFormat) {
    struct Expected {
        const char *name;
        trackfile::Engine engine;
        std::int32_t frames;
        bool fade;
        bool trailer;
    };
    const Expected table[] = {
        {"tune1", trackfile::Engine::Extended, 2048, true, true},
        {"tune2", trackfile::Engine::Extended, 2048, true, true},
        {"tune3", trackfile::Engine::Compact1, 4096, false, true},
        {"tune4", trackfile::Engine::Compact2, 4096, false, false},
        {"tune5", trackfile::Engine::Compact2, 4096, false, false},
        {"tune6", trackfile::Engine::Compact1Tune6, 4096, false, true},
    };
    for (const Expected &e : table) {
        SCOPED_TRACE(e.name);
        const trackfile::Program *p = trackfile::FindProgram(e.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->engine, e.engine);
        EXPECT_EQ(p->framesPerBuffer, e.frames);
        EXPECT_EQ(p->startsWithFade, e.fade);

        // The image's layout: its header, streams of three equal lengths per
        // used channel ending with EV_END, the start tempo first on channel 0,
        // and the trailer where the format has one.
        const std::uint8_t *b = p->image->bytes;
        const std::uint32_t length = p->image->length;
        auto u32 = [&](std::uint32_t at) {
            std::uint32_t v;
            std::memcpy(&v, b + at, 4);
            return v;
        };
        auto deltaOffset = [&](int c) { return std::int32_t(u32(368 + 4 * c)); };
        const std::uint32_t header = e.trailer ? 836 : 832;
        const std::uint32_t streamsEnd = e.trailer ? u32(832) : length;
        const std::uint32_t total = (streamsEnd - header) / 3;  // entries of all channels
        ASSERT_EQ(streamsEnd, header + 3 * total);
        if (e.trailer) {
            EXPECT_EQ(length, streamsEnd + 12 + u32(streamsEnd) + u32(streamsEnd + 4) + u32(streamsEnd + 8));
        }
        int used = 0;
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            if (deltaOffset(c) <= 0) continue;
            ++used;
            const std::uint32_t delta = u32(368 + 4 * c), event = u32(432 + 4 * c), argument = u32(496 + 4 * c);
            std::uint32_t n = event - delta;  // channel after channel
            if (e.trailer) {
                // Grouped by kind: the channel's delta stream runs up to the next
                // used channel's, or to the end of the delta group.
                std::uint32_t next = header + total;
                for (int d = c + 1; d < synth::CHANNEL_COUNT; ++d) {
                    if (deltaOffset(d) > 0) {
                        next = std::uint32_t(deltaOffset(d));
                        break;
                    }
                }
                n = next - delta;
                EXPECT_EQ(event, delta + total);
                EXPECT_EQ(argument, event + total);
            } else {
                EXPECT_EQ(argument, event + n);
            }
            ASSERT_GT(n, 0u);
            EXPECT_EQ(b[event + n - 1], synth::EV_END);
            if (c == 0) {
                EXPECT_EQ(b[event], synth::EV_TEMPO);
            }
        }
        EXPECT_GE(used, 3);
    }
}

}  // namespace
