#include "tools/tunetool/engine_session.h"

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace tunetool {

namespace {

// Any engine build; the play controls are the extended engine's alone. Each
// session keeps its own noise seed, handing it to the engines' one seed only
// while it renders, so that two sessions (a song and its rebuild) can take
// turns and each still sounds as it would alone.
template <class State, void (*kRender)(State *, synth::StereoFrame *, std::int32_t)>
class Session final : public EngineSession {
public:
    explicit Session(std::span<const std::uint8_t> image) : state_(std::make_unique<State>()) {
        synth::EngineFpuScope fpu;
        const std::uint32_t others = synth::NoiseSeed;
        synth::EngineStart(state_.get(), image.data(), std::uint32_t(image.size()));
        noiseSeed_ = synth::NoiseSeed;
        synth::NoiseSeed = others;
    }
    void Render(synth::StereoFrame *frames, std::int32_t count) override {
        synth::EngineFpuScope fpu;
        const std::uint32_t others = synth::NoiseSeed;
        synth::NoiseSeed = noiseSeed_;
        kRender(state_.get(), frames, count);
        noiseSeed_ = synth::NoiseSeed;
        synth::NoiseSeed = others;
    }
    void RequestPlay(synth::StartFade fade) override {
        if constexpr (synth::HasPlayControls<State>) synth::EngineRequestPlay(state_.get(), fade);
    }
    void RequestStop() override {
        if constexpr (synth::HasPlayControls<State>) state_->playRequest = 0;
    }

private:
    std::unique_ptr<State> state_;
    std::uint32_t noiseSeed_ = 0;
};

template <class State, void (*kRender)(State *, synth::StereoFrame *, std::int32_t)>
std::unique_ptr<EngineSession> Start(std::span<const std::uint8_t> image) {
    return std::make_unique<Session<State, kRender>>(image);
}

std::unique_ptr<EngineSession> StartRenderer(Engine engine, std::span<const std::uint8_t> image) {
    switch (engine) {
    case Engine::CompactRev1: return Start<compact::rev1::SynthState, compact::rev1::SynthRender>(image);
    case Engine::CompactRev1Tune6:
        return Start<compact::rev1_tune6::SynthState, compact::rev1_tune6::SynthRender>(image);
    case Engine::CompactRev2: return Start<compact::rev2::SynthState, compact::rev2::SynthRender>(image);
    case Engine::Extended: return Start<extended::SynthState, extended::SynthRender>(image);
    }
    return nullptr;
}

std::unique_ptr<EngineSession> StartReference(Engine engine, std::span<const std::uint8_t> image) {
    switch (engine) {
    case Engine::CompactRev1: return Start<compact::rev1::SynthState, compact::rev1::reference::SynthRender>(image);
    case Engine::CompactRev1Tune6:
        return Start<compact::rev1_tune6::SynthState, compact::rev1_tune6::reference::SynthRender>(image);
    case Engine::CompactRev2: return Start<compact::rev2::SynthState, compact::rev2::reference::SynthRender>(image);
    case Engine::Extended: return Start<extended::SynthState, extended::reference::SynthRender>(image);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<EngineSession> StartEngine(Engine engine, std::span<const std::uint8_t> image, EngineForm form) {
    return form == EngineForm::Reference ? StartReference(engine, image) : StartRenderer(engine, image);
}

}  // namespace tunetool
