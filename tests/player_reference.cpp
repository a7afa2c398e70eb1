#include "tests/player_reference.h"

#include <memory>

#include "player/player.h"
#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace player_test {

namespace {

template <class State>
void Render(const trackfile::Program &program, std::vector<synth::StereoFrame> *out) {
    auto state = std::make_unique<State>();
    synth::EngineFpuScope fpu;
    SynthInit(state.get(), program.image->bytes, program.image->length);
    synth::NoiseSeed = player::NOISE_SEED_AT_START;
    if constexpr (player::HasPlayControls<State>) {
        if (program.startsWithFade) player::PlayerRequestStart(state.get());
    }
    for (std::size_t at = 0; at < out->size(); at += std::size_t(program.framesPerBuffer)) {
        SynthRender(state.get(), out->data() + at, program.framesPerBuffer);
    }
}

}  // namespace

std::vector<synth::StereoFrame> RenderProgram(const trackfile::Program &program, std::size_t frames) {
    const std::size_t block = std::size_t(program.framesPerBuffer);
    std::vector<synth::StereoFrame> out((frames + block - 1) / block * block);
    switch (program.engine) {
    case trackfile::Engine::Compact1: Render<compact::rev1::SynthState>(program, &out); break;
    case trackfile::Engine::Compact1Tune6: Render<compact::rev1_tune6::SynthState>(program, &out); break;
    case trackfile::Engine::Compact2: Render<compact::rev2::SynthState>(program, &out); break;
    case trackfile::Engine::Extended: Render<extended::SynthState>(program, &out); break;
    }
    return out;
}

}  // namespace player_test
