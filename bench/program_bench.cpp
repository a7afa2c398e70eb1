// Render speed of each program as it plays: its own song, set up as its
// player sets it up, rendered in its own block size for the first 60 s of
// audio per iteration. x_realtime is audio seconds rendered per CPU second.
//
// Built twice (bench/CMakeLists.txt): program_bench against the default
// engine libraries, program_bench_x87 against the x87-only builds of the
// reference engines, which compute as the 32-bit programs do.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <span>

#include "tests/player_reference.h"
#include "trackfile/programs.h"

namespace {

constexpr std::size_t kSeconds = 60;
constexpr std::size_t kFrames = kSeconds * 44100;

void RenderProgram(benchmark::State &bench, const trackfile::Program *program) {
    std::size_t frames = 0;
    for (auto _ : bench) {
        player_test::RenderProgramBlocks(
            *program, kFrames,
            [&frames](std::span<const synth::StereoFrame> block) {
                benchmark::DoNotOptimize(block.data());
                frames += block.size();
            },
            [](std::span<const std::uint8_t>) {});
    }
    bench.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}

const int kRegistered = [] {
    for (const trackfile::Program &p : trackfile::PROGRAMS) {
        benchmark::RegisterBenchmark(p.name, RenderProgram, &p)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
