// Render speed of the extended engine on a 16-channel song that keeps every
// stage busy: waveforms 0 to 6, buses, self-modulation, tap filters, drive,
// clip and modulated feedback delay lines, in the programs' 2048-frame blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/codes.h"
#include "synth/engine_start.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"
#include "trackfile/song_image.h"
#include "trackfile/images.h"

namespace {

using namespace synth;

std::vector<std::uint8_t> BusyImage() {
    trackfile::SongDescription song;
    auto &h = song.header;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        h.initialWaveform[c] = std::uint8_t(c % 7);
        // Every fourth channel also feeds a bus: 5 (delay length of the next
        // channel), 0 (phase), 3 (offset) or 1 (level), the rest the mix only.
        const std::uint8_t buses[] = {5, 0, 3, 1};
        h.route[c] = c % 4 == 3 ? std::uint8_t(0x80 | (buses[(c / 4) % 4] << 4) | ((c + 1) % 16)) : 0xFF;
        h.busSend[c] = 0.3f;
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
        if (c == 0) s.push_back({0, EV_TEMPO, 140});
        s.push_back({0, EV_CUTOFF_A, 200});
        s.push_back({0, EV_CUTOFF_B, 20});
        s.push_back({0, EV_RESONANCE_A, 60});
        s.push_back({0, EV_SELF_MOD, 20});
        s.push_back({0, EV_TAP_FILTER, std::uint8_t(c % 6)});
        s.push_back({0, EV_DRIVE, std::uint8_t(c % 3 == 0 ? 4 : 0)});
        s.push_back({0, EV_CLIP, std::uint8_t(c % 2)});
        s.push_back({0, EV_DELAY_MODE, 1});
        s.push_back({0, EV_DELAY_TICKS, std::uint8_t(3 + c)});
        s.push_back({0, EV_DELAY_FEEDBACK, 150});
        s.push_back({0, EV_DELAY_MOD, std::uint8_t(c)});
        s.push_back({0, EV_SLIDE_ON, 1});
        s.push_back({0, EV_DETUNE, 140});
        for (int bar = 0; bar < 16; ++bar) {
            s.push_back({std::uint8_t(bar ? 12 : 0), std::uint8_t(36 + (c * 5 + bar * 7) % 36), 64});
            s.push_back({6, EV_NOTE_OFF, 255});
        }
        s.push_back({6, EV_END, 0});
    }
    return trackfile::EncodeImage(song, trackfile::ImageFormat::Extended);
}

void RenderImage(benchmark::State &bench, const std::vector<std::uint8_t> &image) {
    constexpr std::int32_t kBlock = 2048;
    auto state = std::make_unique<extended::SynthState>();
    std::vector<StereoFrame> block(kBlock);
    EngineFpuScope fpu;
    synth::EngineStart(state.get(), image.data(), std::uint32_t(image.size()));
    synth::EngineRequestPlay(state.get(), synth::StartFade::None);
    for (auto _ : bench) {
        extended::SynthRender(state.get(), block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    const double frames = double(bench.iterations()) * kBlock;
    bench.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    bench.counters["x_real_time"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
}

// The busy song above, and the two shipped extended songs as the programs play them.
void Extended(benchmark::State &bench) { RenderImage(bench, BusyImage()); }
void Tune1(benchmark::State &bench) {
    RenderImage(bench, {trackfile::Tune1Image.bytes, trackfile::Tune1Image.bytes + trackfile::Tune1Image.length});
}
void Tune2(benchmark::State &bench) {
    RenderImage(bench, {trackfile::Tune2Image.bytes, trackfile::Tune2Image.bytes + trackfile::Tune2Image.length});
}

BENCHMARK(Extended)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune1)->Unit(benchmark::kMillisecond);
BENCHMARK(Tune2)->Unit(benchmark::kMillisecond);

}  // namespace
