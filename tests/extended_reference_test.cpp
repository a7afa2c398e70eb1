// The extended renderer against the reference, bit for bit: the output, the
// whole final state and the noise seed, over random images of every kind of
// content, at several block sizes, with start and stop fades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "synth/codes.h"
#include "synth/host_fpu.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"
#include "tests/random_values.h"
#include "trackfile/programs.h"

namespace {

using extended::SynthState;
using synth::StereoFrame;

// The callback's calls, in order: channel and argument.
std::vector<std::pair<std::int32_t, std::uint32_t>> callbackLog;
void LogCallback(std::int32_t channel, std::uint32_t argument) { callbackLog.emplace_back(channel, argument); }

// The codes a random stream draws from half the time: notes, the compact
// commands the extended model shares, and every extended code.
std::uint8_t TellingCode(std::mt19937 &random) {
    switch (random() % 4) {
    case 0:
        return std::uint8_t(random() % 128);  // a note
    case 1:
        return std::uint8_t(128 + random() % 20);  // note-off to EV_LOOP
    default:
        return std::uint8_t(synth::EV_SELF_MOD + random() % (synth::EV_CALLBACK - synth::EV_SELF_MOD + 1));
    }
}

// A random extended image. Header floats: a third of the tables mostly edge
// values (NaN, infinities, denormals, signed zeros, the largest finite), the
// others the sizes a song holds there or any finite value; waveforms 0 to 7
// and any byte; route bytes 255 or any bus and slot, heard or not. Streams
// of every code (half the time one of the telling ones above), any argument,
// mostly short waits and short streams so that the song restarts several
// times, EV_END at the end. Channel 0 sets a tempo in tick 0 unless noTempo.
std::vector<std::uint8_t> RandomImage(std::mt19937 &random, bool noTempo) {
    fixture::SongDescription song;
    auto *header = reinterpret_cast<std::uint8_t *>(&song.header);
    for (std::size_t i = 0; i < sizeof song.header; ++i) header[i] = std::uint8_t(random());
    auto &h = song.header;
    const auto nearOne = [&random] {
        const std::uint32_t k = std::uint32_t(random()) % 4096;
        return __builtin_bit_cast(float, random() % 2 ? 0x3F800000u - k : 0x3F800000u + k);
    };
    const auto level = [&random] { return std::ldexp(float(random() % 1024), -10); };
    const auto step = [&random] { return std::ldexp(float(random() % 1024), -19); };
    enum Kind { kLevel, kFactor, kRise, kFall };
    const struct {
        float *table;
        Kind kind;
    } fields[] = {
        {h.busSend, kLevel},       {h.mixLevel, kLevel},   {h.noteAmplitude, kLevel},
        {h.sustainLevel, kLevel},  {h.amplitudeDecay, kFactor}, {h.pitchSlide, kFactor},
        {h.attackStep, kRise},     {h.decayStep, kFall},   {h.releaseStep, kFall},
    };
    for (const auto &field : fields) {
        const bool edges = random() % 8 == 0;
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            float &v = field.table[c];
            if (random() % (edges ? 3 : 96) == 0) {
                v = fixture::EdgeValue(random);
            } else if (random() % 4 == 0) {
                v = fixture::AnyValue(random, false);
            } else {
                switch (field.kind) {
                case kLevel: v = level(); break;
                case kFactor: v = nearOne(); break;
                case kRise: v = step(); break;
                case kFall: v = -step(); break;
                }
            }
        }
    }
    for (std::uint8_t &waveform : h.initialWaveform) {
        if (random() % 6 != 0) waveform = std::uint8_t(random() % 8);
    }
    for (std::uint8_t &route : h.route) {
        if (random() % 3 == 0) route = extended::ROUTE_MIX_ONLY;
    }
    const bool longSong = random() % 4 == 0;
    const bool longWaits = random() % 4 == 0;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        auto &stream = song.streams[c];
        if (c == 0 && !noTempo) stream.push_back({0, synth::EV_TEMPO, std::uint8_t(180 + random() % 76)});
        else if (random() % 4 == 0) continue;
        const int n = int(random() % (longSong ? 60 : 10));
        for (int i = 0; i < n; ++i) {
            const auto delta = std::uint8_t(longWaits && random() % 16 == 0 ? random() : random() % 3);
            const auto code = random() % 2 ? TellingCode(random) : std::uint8_t(random());
            auto argument = std::uint8_t(random() % 2 ? random() % 65 : random());
            // Mostly tempos that keep the ticks short, and resonances that
            // keep the filters from exploding at once.
            if (code == synth::EV_TEMPO && random() % 4 != 0) argument = std::uint8_t(160 + random() % 96);
            if ((code == synth::EV_RESONANCE_A || code == synth::EV_RESONANCE_B) && random() % 4 != 0) {
                argument = std::uint8_t(random() % 8);
            }
            // Switches mostly in their range (a few beyond), so that each
            // stage is often on.
            if (random() % 4 != 0) {
                switch (code) {
                case synth::EV_ACCENT_ON:
                case synth::EV_SLIDE_ON:
                case synth::EV_CLIP:
                case synth::EV_RES_CUT: argument = std::uint8_t(random() % 3); break;
                case synth::EV_DELAY_MODE: argument = std::uint8_t(random() % 4 == 0 ? random() % 4 : 1); break;
                case synth::EV_TAP_FILTER: argument = std::uint8_t(random() % 7); break;
                default: break;
                }
            }
            stream.push_back({delta, code, argument});
        }
        stream.push_back({std::uint8_t(random() % 3), synth::EV_END, std::uint8_t(random())});
    }
    return ext::Image(song);
}

// Both engines from one image, rendered side by side in calls of `block`
// frames (the last call takes the rest), the play request of each call from
// `requests` in turn; then one stop-fade call of 2048 frames. Output, whole
// state, noise seed and the callback's calls must agree.
testing::AssertionResult RenderAlike(const std::vector<std::uint8_t> &image, bool callback, bool fadeIn,
                                     int frames, int block, const std::vector<std::uint8_t> &requests) {
    struct Run {
        std::unique_ptr<SynthState> state;
        std::vector<StereoFrame> out;
        std::uint32_t noiseSeed;
        std::vector<std::pair<std::int32_t, std::uint32_t>> calls;
    } runs[2];
    const ext::RenderRoutine routines[2] = {extended::SynthRender, extended::reference::SynthRender};
    for (int k = 0; k < 2; ++k) {
        Run &run = runs[k];
        run.state = ext::Start(image);
        if (fadeIn) synth::EngineRequestPlay(run.state.get(), synth::StartFade::In);
        if (callback) run.state->eventCallback = LogCallback;
        callbackLog.clear();
        run.out.resize(std::size_t(frames) + 2048);
        int call = 0;
        for (int done = 0; done < frames; done += block, ++call) {
            if (call > 0) run.state->playRequest = requests[std::size_t(call) % requests.size()];
            routines[k](run.state.get(), run.out.data() + done, std::min(block, frames - done));
        }
        run.state->playRequest = 0;
        routines[k](run.state.get(), run.out.data() + frames, 2048);
        run.noiseSeed = synth::NoiseSeed;
        run.calls = std::move(callbackLog);
    }
    const Run &renderer = runs[0], &reference = runs[1];
    for (std::size_t i = 0; i < renderer.out.size(); ++i) {
        if (Bits(renderer.out[i].left) != Bits(reference.out[i].left) ||
            Bits(renderer.out[i].right) != Bits(reference.out[i].right)) {
            return testing::AssertionFailure() << "block " << block << ": frame " << i << " differs";
        }
    }
    if (!ext::SameState(*renderer.state, *reference.state)) {
        return testing::AssertionFailure() << "block " << block << ": final state differs";
    }
    if (renderer.noiseSeed != reference.noiseSeed) return testing::AssertionFailure() << "noise seed differs";
    if (renderer.calls != reference.calls) return testing::AssertionFailure() << "callback calls differ";
    return testing::AssertionSuccess();
}

// The host's mode recorded, as a host enters the engine: the callback then
// runs under it.
class ExtendedReference : public testing::TestWithParam<int> {
private:
    synth::HostFpuScope scope_;
};

// One random image per case, at block sizes 1, 7, 2048 and all frames at
// once; the play requests switch between calls, so blocks fade in and out.
TEST_P(ExtendedReference, RandomImageRendersAlike) {
    constexpr int kFrames = 20000;
    std::mt19937 random(std::uint32_t(GetParam()) * 7919u + 17u);
    const bool noTempo = GetParam() % 10 == 9;
    const auto image = RandomImage(random, noTempo);
    const bool callback = random() % 2 == 0;
    const bool fadeIn = random() % 4 != 0;
    std::vector<std::uint8_t> requests(1 + random() % 6);
    for (std::uint8_t &request : requests) request = std::uint8_t(random() % 3 != 0);
    for (int block : {1, 7, 2048, kFrames}) {
        ASSERT_TRUE(RenderAlike(image, callback, fadeIn, kFrames, block, requests));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ExtendedReference, testing::Range(0, 48));

// The programs' own songs, over ten seconds in their buffers of 2048 frames
// with their fade-in.
TEST(ExtendedReferenceSongs, ProgramsRenderAlike) {
    synth::HostFpuScope scope;
    for (const trackfile::Program &program : trackfile::PROGRAMS) {
        if (program.engine != trackfile::Engine::Extended) continue;
        const std::vector<std::uint8_t> image(program.image->bytes, program.image->bytes + program.image->length);
        EXPECT_TRUE(RenderAlike(image, false, program.startsWithFade, 441000, program.framesPerBuffer, {1}))
            << program.name;
    }
}

}  // namespace
