// The program table of the tools: what holds between each program's engine,
// block, start and format, and the layout its image's format requires.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "synth/codes.h"
#include "synth/song_header.h"
#include "trackfile/programs.h"

namespace {

// The rows come from the programs' one table; what holds between the fields
// of a row is checked here: an engine reads one format, a model has one
// buffer length, only the extended engine starts with a fade and it polls
// one buffer at a time, and only the second compact revision has no trailer.
TEST(ProgramTable, EveryProgramHasItsEngineBlockAndImageFormat) {
    using trackfile::Engine;
    using trackfile::ImageFormat;
    using trackfile::ServicePolicy;
    struct Model {
        Engine engine;
        ImageFormat format;
        std::int32_t frames;
        bool fade;
        bool trailer;
    };
    const Model models[] = {
        {Engine::Extended, ImageFormat::Extended, 2048, true, true},
        {Engine::CompactRev1, ImageFormat::Compact1, 4096, false, true},
        {Engine::CompactRev1Tune6, ImageFormat::Compact1, 4096, false, true},
        {Engine::CompactRev2, ImageFormat::Compact2, 4096, false, false},
    };
    int found[7] = {};
    for (const trackfile::Program &program : trackfile::PROGRAMS) {
        SCOPED_TRACE(program.name);
        const std::string name = program.name;
        ASSERT_EQ(name.size(), 5u);
        ASSERT_EQ(name.substr(0, 4), "tune");
        const int number = name[4] - '0';
        ASSERT_TRUE(number >= 1 && number <= 6);
        ++found[number];
        ASSERT_EQ(trackfile::FindProgram(program.name), &program);
        const Model *model = nullptr;
        for (const Model &m : models) {
            if (m.engine == program.engine) model = &m;
        }
        ASSERT_NE(model, nullptr);
        const trackfile::Program *p = &program;
        const Model &e = *model;
        EXPECT_EQ(p->format, e.format);
        EXPECT_EQ(p->framesPerBuffer, e.frames);
        EXPECT_EQ(p->startsWithFade, e.fade);
        if (p->startsWithFade) {
            EXPECT_EQ(p->policy, ServicePolicy::OnePerPoll);
        }
        EXPECT_EQ(trackfile::HasTrailer(p->format), e.trailer);
        // What the tools say of the engine is what its programs do.
        EXPECT_EQ(trackfile::ProgramOf(e.engine).engine, e.engine);
        EXPECT_EQ(trackfile::FormatOf(e.engine), e.format);
        EXPECT_EQ(trackfile::BufferFramesOf(e.engine), e.frames);
        EXPECT_EQ(trackfile::ParseEngine(trackfile::EngineName(e.engine)), e.engine);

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
    for (int number = 1; number <= 6; ++number) EXPECT_EQ(found[number], 1) << "tune" << number;
    // tune6 is tune3's song on the other build of the first revision.
    EXPECT_EQ(trackfile::FindProgram("tune6")->image, trackfile::FindProgram("tune3")->image);
    EXPECT_NE(trackfile::FindProgram("tune6")->engine, trackfile::FindProgram("tune3")->engine);
    for (ImageFormat f : {ImageFormat::Compact1, ImageFormat::Compact2, ImageFormat::Extended}) {
        EXPECT_EQ(trackfile::FormatOf(trackfile::EngineFor(f)), f);
    }
}

TEST(ProgramTable, EngineNamesOldAndNew) {
    using trackfile::Engine;
    const struct {
        const char *name;
        std::optional<Engine> engine;
    } table[] = {
        {"compact-rev1", Engine::CompactRev1},   {"compact-rev1-tune6", Engine::CompactRev1Tune6},
        {"compact-rev2", Engine::CompactRev2},   {"extended", Engine::Extended},
        {"compact1", Engine::CompactRev1},       {"compact1-tune6", Engine::CompactRev1Tune6},
        {"compact2", Engine::CompactRev2},       {"compact3", std::nullopt},
        {"compact-rev1-", std::nullopt},         {"", std::nullopt},
    };
    for (const auto &t : table) EXPECT_EQ(trackfile::ParseEngine(t.name), t.engine) << t.name;
    EXPECT_EQ(trackfile::EngineName(Engine::CompactRev1), "compact-rev1");
}

}  // namespace
