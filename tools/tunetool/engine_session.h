// One engine build, set up from an image the way a program sets it up, and
// run under the engine's control word with the caller's restored after.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "synth/song_header.h"
#include "tools/tunetool/song_image.h"

namespace tunetool {

enum class EngineKind { Compact1, Compact1Tune6, Compact2, Extended };

std::optional<EngineKind> ParseEngineKind(std::string_view name);
std::string_view EngineKindName(EngineKind kind);
ImageFormat FormatOf(EngineKind kind);
// The block the programs render: 4096 frames compact, 2048 extended.
std::int32_t DefaultBlockFrames(EngineKind kind);

class EngineSession {
public:
    virtual ~EngineSession() = default;
    virtual void Render(synth::StereoFrame *frames, std::int32_t count) = 0;
    // The extended engine's play state bytes; the compact engines have none.
    virtual void SetPlaying(std::uint8_t /*playing*/) {}
    virtual void SetPlayRequest(std::uint8_t /*playRequest*/) {}
};

// SynthInit with the image (at most the format's largest size, which the
// caller has checked), then NoiseSeed = 0x12345678.
std::unique_ptr<EngineSession> StartEngine(EngineKind kind, std::span<const std::uint8_t> image);

}  // namespace tunetool
