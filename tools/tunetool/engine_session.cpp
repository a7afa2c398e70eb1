#include "tools/tunetool/engine_session.h"

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace tunetool {

std::optional<EngineKind> ParseEngineKind(std::string_view name) {
    for (EngineKind k : {EngineKind::Compact1, EngineKind::Compact1Tune6, EngineKind::Compact2, EngineKind::Extended})
        if (EngineKindName(k) == name) return k;
    return std::nullopt;
}

std::string_view EngineKindName(EngineKind kind) {
    switch (kind) {
    case EngineKind::Compact1: return "compact1";
    case EngineKind::Compact1Tune6: return "compact1-tune6";
    case EngineKind::Compact2: return "compact2";
    case EngineKind::Extended: return "extended";
    }
    return "?";
}

ImageFormat FormatOf(EngineKind kind) {
    switch (kind) {
    case EngineKind::Compact1:
    case EngineKind::Compact1Tune6: return ImageFormat::Compact1;
    case EngineKind::Compact2: return ImageFormat::Compact2;
    case EngineKind::Extended: return ImageFormat::Extended;
    }
    return ImageFormat::Compact1;
}

std::int32_t DefaultBlockFrames(EngineKind kind) { return kind == EngineKind::Extended ? 2048 : 4096; }

namespace {

template <class State, void (*InitFn)(State *, const std::uint8_t *, std::uint32_t),
          void (*RenderFn)(State *, synth::StereoFrame *, std::int32_t)>
class CompactSession final : public EngineSession {
public:
    explicit CompactSession(std::span<const std::uint8_t> image) : state_(std::make_unique<State>()) {
        synth::EngineFpuScope fpu;
        InitFn(state_.get(), image.data(), std::uint32_t(image.size()));
        synth::NoiseSeed = 0x12345678u;
    }
    void Render(synth::StereoFrame *frames, std::int32_t count) override {
        synth::EngineFpuScope fpu;
        RenderFn(state_.get(), frames, count);
    }

private:
    std::unique_ptr<State> state_;
};

namespace r1 = compact::rev1;
namespace r6 = compact::rev1_tune6;
namespace r2 = compact::rev2;
using Rev1Session = CompactSession<r1::SynthState, r1::SynthInit, r1::SynthRender>;
using Tune6Session = CompactSession<r6::SynthState, r6::SynthInit, r6::SynthRender>;
using Rev2Session = CompactSession<r2::SynthState, r2::SynthInit, r2::SynthRender>;

class ExtendedSession final : public EngineSession {
public:
    explicit ExtendedSession(std::span<const std::uint8_t> image) : state_(std::make_unique<extended::SynthState>()) {
        synth::EngineFpuScope fpu;
        extended::SynthInit(state_.get(), image.data(), std::uint32_t(image.size()));
        synth::NoiseSeed = 0x12345678u;
    }
    void Render(synth::StereoFrame *frames, std::int32_t count) override {
        synth::EngineFpuScope fpu;
        extended::SynthRender(state_.get(), frames, count);
    }
    void SetPlaying(std::uint8_t playing) override { state_->playing = playing; }
    void SetPlayRequest(std::uint8_t playRequest) override { state_->playRequest = playRequest; }

private:
    std::unique_ptr<extended::SynthState> state_;
};

}  // namespace

std::unique_ptr<EngineSession> StartEngine(EngineKind kind, std::span<const std::uint8_t> image) {
    switch (kind) {
    case EngineKind::Compact1: return std::make_unique<Rev1Session>(image);
    case EngineKind::Compact1Tune6: return std::make_unique<Tune6Session>(image);
    case EngineKind::Compact2: return std::make_unique<Rev2Session>(image);
    case EngineKind::Extended: return std::make_unique<ExtendedSession>(image);
    }
    return nullptr;
}

}  // namespace tunetool
