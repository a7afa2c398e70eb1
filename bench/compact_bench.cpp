// Render speed of the compact engine builds on a 16-channel song with every
// waveform, phase routing and filter movement, in the programs' 4096-frame blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/codes.h"
#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/engine_start.h"
#include "synth/numeric.h"
#include "trackfile/song_image.h"
#include "trackfile/images.h"

namespace {

// Times SynthRender, one block per iteration, on a generated or a shipped song. The image bytes
// are prepared first, RenderImage starts a fresh engine state on them, and that state carries on
// from block to block, so successive iterations render successive stretches of the song. The
// engine is a template argument and the image format is chosen separately, so each benchmark
// function has to pair a state with an image that engine reads. Building the image and starting
// the engine stay outside the timed loop.
std::vector<std::uint8_t> BusyImage(trackfile::ImageFormat format) {
    trackfile::SongDescription song;
    auto &h = song.header;
    for (int c = 0; c < 16; ++c) {
        h.initialWaveform[c] = std::uint8_t(c % 6);
        // Channels 3, 7, 11 and 15 get 0x88, 0x8C, 0x80 and 0x84, so their targets are channels 8,
        // 12, 0 and 4.
        h.route[c] = c % 4 == 3 ? std::uint8_t(0x80 | ((c + 5) % 16)) : 0xFF;
        h.busSend[c] = 0.2f;
        h.mixLevel[c] = 0.5f;
        h.noteAmplitude[c] = 1.0f;
        h.amplitudeDecay[c] = 0.99999f;
        h.pitchSlide[c] = 1.0f;
        h.pan[c] = std::uint8_t(c * 16);
        h.attackStep[c] = 0.01f;
        h.decayStep[c] = -0.0001f;
        h.sustainLevel[c] = 0.6f;
        h.sustainHold[c] = 1;
        h.releaseStep[c] = -0.0001f;
        auto &s = song.streams[c];
        if (c == 0) s.push_back({0, synth::EV_TEMPO, 140});
        s.push_back({0, synth::EV_CUTOFF_A, 200});
        s.push_back({0, synth::EV_CUTOFF_B, 20});
        s.push_back({0, synth::EV_RESONANCE_A, 60});
        for (int bar = 0; bar < 16; ++bar) {
            // Keys stay within 36 to 71: channel 2 in bar 3 gives 36 + 31 = 67. The first field is
            // the wait since the previous event, so notes start 18 apart, 12 after each note-off.
            s.push_back({std::uint8_t(bar ? 12 : 0), std::uint8_t(36 + (c * 5 + bar * 7) % 36), 64});
            s.push_back({6, synth::EV_NOTE_OFF, 48});
        }
        s.push_back({6, synth::EV_END, 0});
    }
    return trackfile::EncodeImage(song, format);
}

template <class State>
void RenderImage(benchmark::State &bench, const std::vector<std::uint8_t> &image) {
    auto state = std::make_unique<State>();
    std::vector<synth::StereoFrame> block(4096);
    // Constructed before EngineStart so that it covers the set-up arithmetic as well as the
    // rendering.
    synth::EngineFpuScope fpu;
    synth::EngineStart(state.get(), image.data(), std::uint32_t(image.size()));
    for (auto _ : bench) {
        // Unqualified, so argument-dependent lookup picks the SynthRender in the namespace of
        // State.
        SynthRender(state.get(), block.data(), 4096);
        benchmark::DoNotOptimize(block.data());
    }
    // Both counters are totals that kIsRate divides by the elapsed time: 100 iterations make
    // 409,600 frames, or about 9.29 s of audio.
    const double frames = double(bench.iterations()) * 4096.0;
    bench.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    bench.counters["x_real_time"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
}

template <class State>
void RenderSong(benchmark::State &bench, trackfile::ImageFormat format) {
    RenderImage<State>(bench, BusyImage(format));
}

std::vector<std::uint8_t> Shipped(const trackfile::SongImage &image) {
    return std::vector<std::uint8_t>(image.bytes, image.bytes + image.length);
}

namespace r1 = compact::rev1;
namespace r6 = compact::rev1_tune6;
namespace r2 = compact::rev2;

void Compact1(benchmark::State &s) {
    RenderSong<r1::SynthState>(s, trackfile::ImageFormat::Compact1);
}
// Takes the same image as Compact1, so the two results differ by the engine build alone.
void Compact1Tune6(benchmark::State &s) {
    RenderSong<r6::SynthState>(s, trackfile::ImageFormat::Compact1);
}
void Compact2(benchmark::State &s) {
    RenderSong<r2::SynthState>(s, trackfile::ImageFormat::Compact2);
}

// The programs' own songs (their unused channels idle at phase 0).
void Tune3(benchmark::State &s) {
    RenderImage<r1::SynthState>(s, Shipped(trackfile::Tune3Image));
}
void Tune4(benchmark::State &s) {
    RenderImage<r2::SynthState>(s, Shipped(trackfile::Tune4Image));
}
void Tune5(benchmark::State &s) {
    RenderImage<r2::SynthState>(s, Shipped(trackfile::Tune5Image));
}
void Tune6(benchmark::State &s) {
    RenderImage<r6::SynthState>(s, Shipped(trackfile::Tune3Image));
}

BENCHMARK(Compact1)->Unit(benchmark::kMillisecond);
BENCHMARK(Compact1Tune6)->Unit(benchmark::kMillisecond);
BENCHMARK(Compact2)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune3)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune4)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune5)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune6)->Unit(benchmark::kMillisecond);

}  // namespace
