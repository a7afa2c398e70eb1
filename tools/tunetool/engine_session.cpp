#include "tools/tunetool/engine_session.h"

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace tunetool {

namespace {

template <class State>
class CompactSession final : public EngineSession {
public:
    explicit CompactSession(std::span<const std::uint8_t> image) : state_(std::make_unique<State>()) {
        synth::EngineFpuScope fpu;
        synth::EngineStart(state_.get(), image.data(), std::uint32_t(image.size()));
    }
    void Render(synth::StereoFrame *frames, std::int32_t count) override {
        synth::EngineFpuScope fpu;
        SynthRender(state_.get(), frames, count);
    }

private:
    std::unique_ptr<State> state_;
};

using Rev1Session = CompactSession<compact::rev1::SynthState>;
using Rev1Tune6Session = CompactSession<compact::rev1_tune6::SynthState>;
using Rev2Session = CompactSession<compact::rev2::SynthState>;

class ExtendedSession final : public EngineSession {
public:
    explicit ExtendedSession(std::span<const std::uint8_t> image) : state_(std::make_unique<extended::SynthState>()) {
        synth::EngineFpuScope fpu;
        synth::EngineStart(state_.get(), image.data(), std::uint32_t(image.size()));
    }
    void Render(synth::StereoFrame *frames, std::int32_t count) override {
        synth::EngineFpuScope fpu;
        extended::SynthRender(state_.get(), frames, count);
    }
    void RequestPlay(synth::StartFade fade) override { synth::EngineRequestPlay(state_.get(), fade); }
    void RequestStop() override { state_->playRequest = 0; }

private:
    std::unique_ptr<extended::SynthState> state_;
};

}  // namespace

std::unique_ptr<EngineSession> StartEngine(Engine engine, std::span<const std::uint8_t> image) {
    switch (engine) {
    case Engine::Compact1: return std::make_unique<Rev1Session>(image);
    case Engine::Compact1Tune6: return std::make_unique<Rev1Tune6Session>(image);
    case Engine::Compact2: return std::make_unique<Rev2Session>(image);
    case Engine::Extended: return std::make_unique<ExtendedSession>(image);
    }
    return nullptr;
}

}  // namespace tunetool
