// Long-run soak: renders a program's song offline for hours of audio, as the
// program would, and fails on a NaN or infinity, on a render rate that sinks
// (denormals creeping in), or on memory that grows.
//   soak PROGRAM HOURS
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tunetool/engine_session.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace {

// Takes the second field of statm, the resident set counted in pages, and turns it into kB at 4 kB
// a page, so 2560 pages give 10240. The result is 0 when the file can't be opened or parsed.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: soak PROGRAM HOURS\n");
        return 2;
    }
    const trackfile::Program *program = trackfile::FindProgram(argv[1]);
    if (!program) {
        std::fprintf(stderr, "soak: no program %s\n", argv[1]);
        return 2;
    }
    const double hours = std::atof(argv[2]);
    const std::int32_t block = program->framesPerBuffer;
    const std::uint64_t minute = 60ull * 44100ull;
    const std::uint64_t total = std::uint64_t(hours * 3600.0 * 44100.0);

    const auto source = tunetool::ProgramSource(*program);
    auto session = tunetool::StartEngine(program->engine, source.image);
    // The request has to come before the first Render, so that the song starts with the program's
    // fade-in.
    if (program->startsWithFade) {
        session->RequestPlay(synth::StartFade::In);
    }
    std::vector<synth::StereoFrame> buffer(static_cast<std::size_t>(block));

    using Clock = std::chrono::steady_clock;
    double firstMinuteSeconds = 0, lastMinuteSeconds = 0;
    long memoryAfterFirstMinute = 0;
    Clock::time_point minuteStart = Clock::now();
    std::uint64_t done = 0, minuteFrames = 0;
    // Renders whole blocks only, so done can pass total by up to one block less a frame.
    while (done < total) {
        session->Render(buffer.data(), block);
        for (const synth::StereoFrame &f : buffer) {
            // done advances only after this check, so the number printed is where the failing
            // block starts.
            if (!std::isfinite(f.left) || !std::isfinite(f.right)) {
                std::fprintf(stderr, "soak %s: sample %llu is not finite\n", argv[1],
                             static_cast<unsigned long long>(done));
                return 1;
            }
        }
        done += std::uint64_t(block);
        minuteFrames += std::uint64_t(block);
        // A minute closes at the first block boundary past 2,646,000 frames: with 4096-frame
        // blocks after 646 of them, at 2,646,016. The end of the run closes a shorter span.
        if (minuteFrames >= minute || done >= total) {
            const double seconds = std::chrono::duration<double>(Clock::now() - minuteStart).count();
            // Zero means no span has been timed yet. Memory is first read here so that start-up
            // allocations don't count as growth.
            if (firstMinuteSeconds == 0) {
                firstMinuteSeconds = seconds;
                memoryAfterFirstMinute = ResidentKilobytes();
            }
            // A shorter tail is left out, as its smaller time would pass for a faster minute.
            if (minuteFrames >= minute) lastMinuteSeconds = seconds;
            minuteFrames = 0;
            minuteStart = Clock::now();
        }
    }
    const long memoryAtEnd = ResidentKilobytes();
    // Seconds of audio per second of real time: a minute rendered in 0.5 s is 120x.
    const double firstRate = 60.0 / firstMinuteSeconds, lastRate = 60.0 / lastMinuteSeconds;
    std::printf("soak %s: %.2f hours of audio; first minute %.1fx real time, last minute %.1fx; "
                "memory %ld kB after the first minute, %ld kB at the end\n",
                argv[1], double(done) / 44100.0 / 3600.0, firstRate, lastRate, memoryAfterFirstMinute, memoryAtEnd);
    // Halving is the limit: after a first minute at 120x, a last one below 60x fails.
    if (lastRate < firstRate / 2) {
        std::fprintf(stderr, "soak %s: rendering slowed down from %.1fx to %.1fx real time\n", argv[1], firstRate,
                     lastRate);
        return 1;
    }
    // Growth of up to 1024 kB is tolerated.
    if (memoryAtEnd > memoryAfterFirstMinute + 1024) {
        std::fprintf(stderr, "soak %s: memory grew from %ld kB to %ld kB\n", argv[1], memoryAfterFirstMinute,
                     memoryAtEnd);
        return 1;
    }
    return 0;
}
