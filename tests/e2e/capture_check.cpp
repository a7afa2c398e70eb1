// Compares what an audio device played with what a program renders.
//
//   player_capture_check PROGRAM CAPTURE.f32 [--reference REF.f32] [--min-seconds S]
//                        [--allow-device-gaps]
//
// CAPTURE and REF are interleaved little-endian float32 stereo at 44,100 Hz.
// Without --reference the program's sound is rendered here, as its player
// renders it. The capture is cut to the stretch between its first and last
// frame that is not exact silence (the device's silence before the program
// started and after it was stopped), the reference from its first such frame
// on, and the two must then be equal bit for bit.
//
// --allow-device-gaps is for sound paths that drop or repeat a few ms of
// audio on their own (Wine's wave-out over PulseAudio does, while it starts):
// the capture must then be made of runs that each equal the reference bit for
// bit, in the song's order, with small unmatched gaps between them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/player_reference.h"
#include "trackfile/programs.h"

namespace {

using synth::StereoFrame;

constexpr double RATE = 44100.0;
constexpr std::size_t RUN_START = 64;         // frames that must agree to start a run
constexpr std::size_t MAX_GAP = 8192;                 // unmatched capture frames between runs
constexpr std::ptrdiff_t MAX_BACK = 8192;             // a device may repeat this much
constexpr std::ptrdiff_t MAX_AHEAD = 20 * 44100;      // or drop this much

bool Same(const StereoFrame &a, const StereoFrame &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::uint64_t Key(const StereoFrame &f) {
    std::uint64_t k;
    std::memcpy(&k, &f, sizeof k);
    return k;
}

// Where each frame value occurs in the reference.
using FrameIndex = std::unordered_multimap<std::uint64_t, std::size_t>;
bool Silent(const StereoFrame &f) { return f.left == 0.0f && f.right == 0.0f; }

bool ReadFrames(const char *path, std::vector<StereoFrame> *out) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    StereoFrame frame;
    while (std::fread(&frame, sizeof frame, 1, f) == 1) out->push_back(frame);
    std::fclose(f);
    return true;
}

std::size_t FirstSound(const std::vector<StereoFrame> &v) {
    std::size_t i = 0;
    while (i < v.size() && Silent(v[i])) ++i;
    return i;
}

std::size_t MatchLength(const std::vector<StereoFrame> &a, std::size_t i, std::size_t end,
                        const std::vector<StereoFrame> &b, std::size_t j) {
    std::size_t n = 0;
    while (i + n < end && j + n < b.size() && Same(a[i + n], b[j + n])) ++n;
    return n;
}

struct Run {
    std::size_t capture, reference, length;
};

// Where the capture picks up the song again after a device gap: the first
// capture frame from `at` on whose next RUN_START frames equal the reference
// somewhere from MAX_BACK before `expected` to MAX_AHEAD after it.
bool Resync(const std::vector<StereoFrame> &cap, std::size_t at, std::size_t end,
            const std::vector<StereoFrame> &ref, const FrameIndex &index, std::size_t expected, Run *found) {
    const std::ptrdiff_t lo = std::ptrdiff_t(expected) - MAX_BACK;
    const std::ptrdiff_t hi = std::ptrdiff_t(expected) + MAX_AHEAD;
    for (std::size_t i = at; i <= at + MAX_GAP && i + RUN_START <= end; ++i) {
        if (Silent(cap[i])) continue;
        const auto candidates = index.equal_range(Key(cap[i]));
        std::size_t best = ref.size();
        for (auto c = candidates.first; c != candidates.second; ++c) {
            const std::ptrdiff_t j = std::ptrdiff_t(c->second);
            if (j < lo || j > hi || c->second >= best) continue;
            if (MatchLength(cap, i, end, ref, c->second) >= RUN_START) best = c->second;
        }
        if (best < ref.size()) {
            *found = Run{i, best, 0};
            return true;
        }
    }
    return false;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: player_capture_check PROGRAM CAPTURE.f32 [--reference REF.f32] [--min-seconds S] "
                 "[--allow-device-gaps]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const char *name = argv[1];
    const char *capturePath = argv[2];
    const char *referencePath = nullptr;
    double minSeconds = 2.0;
    bool allowGaps = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reference" && i + 1 < argc) {
            referencePath = argv[++i];
        } else if (a == "--min-seconds" && i + 1 < argc) {
            minSeconds = std::atof(argv[++i]);
        } else if (a == "--allow-device-gaps") {
            allowGaps = true;
        } else {
            return Usage();
        }
    }
    const trackfile::Program *program = trackfile::FindProgram(name);
    if (program == nullptr) {
        std::fprintf(stderr, "%s: no such program\n", name);
        return 2;
    }

    std::vector<StereoFrame> cap;
    if (!ReadFrames(capturePath, &cap)) {
        std::fprintf(stderr, "%s: cannot read\n", capturePath);
        return 2;
    }
    const std::size_t start = FirstSound(cap);
    std::size_t end = cap.size();
    while (end > start && Silent(cap[end - 1])) --end;
    const std::size_t heard = end - start;
    if (double(heard) < minSeconds * RATE) {
        std::fprintf(stderr, "%s: %s holds %.2f s of sound, less than the %.2f s required\n", name, capturePath,
                     double(heard) / RATE, minSeconds);
        return 1;
    }

    std::vector<StereoFrame> ref;
    if (referencePath != nullptr) {
        if (!ReadFrames(referencePath, &ref)) {
            std::fprintf(stderr, "%s: cannot read\n", referencePath);
            return 2;
        }
    } else {
        ref = player_test::RenderProgram(*program, heard + (allowGaps ? std::size_t(MAX_AHEAD) : 0) + 44100);
    }
    const std::size_t refStart = FirstSound(ref);

    if (!allowGaps) {
        const std::size_t n = MatchLength(cap, start, end, ref, refStart);
        if (n < heard) {
            std::fprintf(stderr,
                         "%s: capture frame %zu (%.3f s into the sound) differs from reference frame %zu: "
                         "(%.9g, %.9g) played, (%.9g, %.9g) rendered\n",
                         name, start + n, double(n) / RATE, refStart + n, double(cap[start + n].left),
                         double(cap[start + n].right), refStart + n < ref.size() ? double(ref[refStart + n].left) : 0.0,
                         refStart + n < ref.size() ? double(ref[refStart + n].right) : 0.0);
            return 1;
        }
        std::printf("%s: %zu frames (%.2f s) after %zu frames of leading silence equal the reference bit for bit\n",
                    name, heard, double(heard) / RATE, start);
        return 0;
    }

    FrameIndex index;
    index.reserve(ref.size());
    for (std::size_t j = refStart; j < ref.size(); ++j) index.emplace(Key(ref[j]), j);
    std::vector<Run> runs;
    std::size_t matched = 0, longest = 0;
    std::size_t i = start, expected = refStart;
    while (i < end) {
        Run run{i, expected, MatchLength(cap, i, end, ref, expected)};
        if (run.length < RUN_START && i + run.length < end) {
            if (!Resync(cap, i, end, ref, index, expected, &run)) {
                // The rest may be a last partial buffer cut short by the kill.
                if (end - i <= MAX_GAP) break;
                std::fprintf(stderr, "%s: capture frame %zu (%.3f s in) matches the song nowhere near reference frame %zu\n",
                             name, i, double(i - start) / RATE, expected);
                return 1;
            }
            run.length = MatchLength(cap, run.capture, end, ref, run.reference);
        }
        runs.push_back(run);
        matched += run.length;
        longest = std::max(longest, run.length);
        i = run.capture + run.length;
        expected = run.reference + run.length;
    }
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const Run &a = runs[k - 1], &b = runs[k];
        std::printf("%s: device gap at %.3f s: %zu capture frames unmatched, song moved on %td frames\n", name,
                    double(b.capture - start) / RATE, b.capture - (a.capture + a.length),
                    std::ptrdiff_t(b.reference) - std::ptrdiff_t(a.reference + a.length));
    }
    const double share = double(matched) / double(heard);
    if (!runs.empty() && runs[0].reference != refStart) {
        std::printf("%s: the device skipped the song's first %zu frames\n", name, runs[0].reference - refStart);
    }
    std::printf("%s: %zu of %zu frames (%.1f%%) equal the reference bit for bit in %zu runs, the longest %.2f s\n", name,
                matched, heard, 100.0 * share, runs.size(), double(longest) / RATE);
    if (share < 0.95 || double(longest) < RATE) {
        std::fprintf(stderr, "%s: too little of the capture matches\n", name);
        return 1;
    }
    return 0;
}
