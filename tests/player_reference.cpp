/*
 * Renders a program's blocks in memory: the engine named at run time picks a state type, and one
 * template runs the same start and block loop for each. RenderProgram is built on the callback
 * form and joins its blocks.
 */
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

using BlockSink = std::function<void(std::span<const synth::StereoFrame>)>;
using StateSink = std::function<void(std::span<const std::uint8_t>)>;

template <class State>
void Render(const trackfile::Program &program, std::size_t frames, const BlockSink &block, const StateSink &sink) {
    auto state = std::make_unique<State>();
    // In force until return, so both callbacks also run under the engine's control word.
    synth::EngineFpuScope fpu;
    synth::EngineStart(state.get(), program.image->bytes, program.image->length);
    // Decided at compile time, so the request is not instantiated for a state without play
    // controls.
    if constexpr (synth::HasPlayControls<State>) {
        if (program.startsWithFade) synth::EngineRequestPlay(state.get(), synth::StartFade::In);
    }
    std::vector<synth::StereoFrame> buffer(static_cast<std::size_t>(program.framesPerBuffer));
    // Rounds up: 5000 frames in blocks of 4096 give two blocks, 8192 frames. Zero frames give no
    // block, yet the state is still handed over.
    for (std::size_t at = 0; at < frames; at += buffer.size()) {
        SynthRender(state.get(), buffer.data(), program.framesPerBuffer);
        // The next pass overwrites this buffer, so a callee must copy what it keeps.
        block(buffer);
    }
    sink(std::span(reinterpret_cast<const std::uint8_t *>(state.get()), sizeof(State)));
}

}  // namespace

void RenderProgramBlocks(const trackfile::Program &program, std::size_t frames, const BlockSink &block,
                         const StateSink &state) {
    switch (program.engine) {
    case trackfile::Engine::CompactRev1: Render<compact::rev1::SynthState>(program, frames, block, state); break;
    case trackfile::Engine::CompactRev1Tune6:
        Render<compact::rev1_tune6::SynthState>(program, frames, block, state);
        break;
    case trackfile::Engine::CompactRev2: Render<compact::rev2::SynthState>(program, frames, block, state); break;
    case trackfile::Engine::Extended: Render<extended::SynthState>(program, frames, block, state); break;
    }
}

std::vector<synth::StereoFrame> RenderProgram(const trackfile::Program &program, std::size_t frames) {
    std::vector<synth::StereoFrame> out;
    // The last block overshoots by less than one block, so appending never reallocates.
    out.reserve(frames + std::size_t(program.framesPerBuffer));
    RenderProgramBlocks(
        program, frames, [&out](std::span<const synth::StereoFrame> b) { out.insert(out.end(), b.begin(), b.end()); },
        [](std::span<const std::uint8_t>) {});
    return out;
}

}  // namespace player_test
