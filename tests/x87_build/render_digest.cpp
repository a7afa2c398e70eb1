// Digests of what the engines render: each program's song over one full pass,
// and random valid images of every format, rendered as the programs render
// them. One line per block (a digest of its output) and one per case (the
// engine's whole state at the end), so two runs that part show where.
//
// Built twice: against the default engine libraries and against the x87-only
// builds of the reference engines, which compute as the 32-bit programs do.
// The two outputs must be the same, line for line.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "synth/codes.h"
#include "tests/player_reference.h"
#include "tests/random_values.h"
#include "trackfile/image_summary.h"
#include "trackfile/song_image.h"
#include "trackfile/programs.h"

namespace {

using trackfile::ImageFormat;
using trackfile::Engine;
using trackfile::FormatOf;

// 64-bit FNV-1a.
std::uint64_t Digest(std::span<const std::byte> bytes) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (std::byte b : bytes) h = (h ^ std::uint8_t(b)) * 0x100000001B3u;
    return h;
}

// Renders at least `frames` frames of the program and prints its lines.
void PrintCase(const std::string &name, const trackfile::Program &program, std::size_t frames) {
    int index = 0;
    player_test::RenderProgramBlocks(
        program, frames,
        [&](std::span<const synth::StereoFrame> block) {
            std::printf("%s block %d %016" PRIx64 "\n", name.c_str(), index++, Digest(std::as_bytes(block)));
        },
        [&](std::span<const std::uint8_t> state) {
            std::printf("%s state %016" PRIx64 "\n", name.c_str(), Digest(std::as_bytes(state)));
        });
}

// A valid image of the format that mostly sounds: random header bytes, each
// float half the time a value of the kind a song holds there and else any
// (one in `specialOneIn` an infinity or a NaN, none for 0: a single one soon
// makes the whole mix NaN), waveforms mostly 0 to 5; channels with streams of
// any event codes, arguments and deltas (mostly short waits, so that much
// happens), every stream ended by EV_END, a tempo in tick 0 and never a tempo
// of 0.
std::vector<std::uint8_t> RandomImage(std::mt19937 &random, ImageFormat format, std::uint32_t specialOneIn) {
    trackfile::SongDescription song;
    auto *header = reinterpret_cast<std::uint8_t *>(&song.header);
    for (std::size_t i = 0; i < sizeof song.header; ++i) header[i] = std::uint8_t(random());
    auto &h = song.header;
    const std::uint32_t minus = 0x80000000u;
    const auto nearOne = [&random] {
        const std::uint32_t k = std::uint32_t(random()) % 4096;
        return __builtin_bit_cast(float, random() % 2 ? 0x3F800000u - k : 0x3F800000u + k);
    };
    const struct {
        float *table;
        std::function<float()> typical;
    } fields[] = {
        {h.busSend, [&] { return fixture::Scaled(random, 0, 120, 126); }},
        {h.mixLevel, [&] { return fixture::Scaled(random, 0, 120, 126); }},
        {h.noteAmplitude, [&] { return fixture::Scaled(random, 0, 120, 126); }},
        {h.sustainLevel, [&] { return fixture::Scaled(random, 0, 120, 126); }},
        {h.amplitudeDecay, nearOne},
        {h.pitchSlide, nearOne},
        {h.attackStep, [&] { return fixture::Scaled(random, 0, 110, 120); }},
        {h.decayStep, [&] { return fixture::Scaled(random, minus, 110, 120); }},
        {h.releaseStep, [&] { return fixture::Scaled(random, minus, 110, 120); }},
    };
    for (const auto &field : fields) {
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            const bool special = specialOneIn != 0 && random() % specialOneIn == 0;
            field.table[c] = random() % 2 == 0 ? field.typical() : fixture::AnyFloat(random, special);
        }
    }
    for (std::uint8_t &waveform : h.initialWaveform) {
        if (random() % 8 != 0) waveform = std::uint8_t(random() % 6);
    }
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        auto &stream = song.streams[c];
        if (c == 0) stream.push_back({0, synth::EV_TEMPO, std::uint8_t(100 + random() % 156)});
        else if (random() % 4 == 0) continue;
        const int n = int(random() % 80);
        for (int i = 0; i < n; ++i) {
            const auto delta = std::uint8_t(random() % 4 != 0 ? random() % 3 : random());
            const auto code = std::uint8_t(random());
            auto argument = std::uint8_t(random() % 2 ? random() % 65 : random());  // a volume from 0 to 64 sets one
            if (code == synth::EV_TEMPO && argument == 0) argument = 1;
            stream.push_back({delta, code, argument});
        }
        stream.push_back({std::uint8_t(random()), synth::EV_END, std::uint8_t(random())});
    }
    return trackfile::EncodeImage(song, format);
}

}  // namespace

int main() {
    // Every program over one full pass of its song, as tunetool counts a pass.
    for (const trackfile::Program &program : trackfile::PROGRAMS) {
        const std::span<const std::uint8_t> image(program.image->bytes, program.image->length);
        const auto summary = trackfile::SummariseImage(image, FormatOf(program.engine));
        PrintCase(program.name, program, summary.FramesForPasses(1));
    }

    // Random images of each format in each engine build, 49,152 frames each.
    const struct {
        const char *name;
        Engine engine;
        std::int32_t framesPerBuffer;
    } builds[] = {
        {"compact-rev1", Engine::CompactRev1, trackfile::COMPACT_BUFFER_FRAMES},
        {"compact-rev1-tune6", Engine::CompactRev1Tune6, trackfile::COMPACT_BUFFER_FRAMES},
        {"compact-rev2", Engine::CompactRev2, trackfile::COMPACT_BUFFER_FRAMES},
        {"extended", Engine::Extended, trackfile::EXTENDED_BUFFER_FRAMES},
    };
    std::mt19937 random(20261231);
    for (const auto &build : builds) {
        for (int i = 0; i < 40; ++i) {
            // Two images in three without infinities and NaNs, the third with a few.
            const std::vector<std::uint8_t> bytes = RandomImage(random, FormatOf(build.engine), i % 3 == 2 ? 40 : 0);
            const std::string name = std::string(build.name) + " random " + std::to_string(i);
            const auto summary = trackfile::SummariseImage(bytes, FormatOf(build.engine));
            if (!summary.problems.empty()) {
                std::fprintf(stderr, "%s: not a valid image: %s\n", name.c_str(), summary.problems[0].c_str());
                return 1;
            }
            const trackfile::SongImage image{bytes.data(), std::uint32_t(bytes.size())};
            const trackfile::Program program{name.c_str(), &image, build.engine, FormatOf(build.engine),
                                             build.framesPerBuffer,
                                             build.engine == Engine::Extended && random() % 2 == 0,
                                             trackfile::ServicePolicy::OnePerPoll};
            PrintCase(name, program, 49152);
        }
    }
    return 0;
}
