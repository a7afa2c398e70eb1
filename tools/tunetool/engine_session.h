// One engine build, set up from an image the way a program sets it up, and
// run under the engine's control word with the caller's restored after.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "synth/engine_start.h"
#include "synth/song_header.h"
#include "tools/tunetool/image_layer.h"

namespace tunetool {

class EngineSession {
public:
    virtual ~EngineSession() = default;
    virtual void Render(synth::StereoFrame *frames, std::int32_t count) = 0;
    // The extended engine's play controls; the compact engines have none.
    // Playback starts, fading its first block in or not, and stops with a
    // faded block.
    virtual void RequestPlay(synth::StartFade /*fade*/) {}
    virtual void RequestStop() {}
};

// The engine started as the programs start it (synth::EngineStart) with the
// image (at most the format's largest size, which the caller has checked).
std::unique_ptr<EngineSession> StartEngine(Engine engine, std::span<const std::uint8_t> image);

}  // namespace tunetool
