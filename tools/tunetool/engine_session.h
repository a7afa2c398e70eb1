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

// Each engine build in two forms that sound alike to the last bit: the
// renderer, fast, which the tools and the native programs play; and the
// reference engine, the plain definition of the sound, which the 32-bit
// programs carry. On the command line the reference is the build's name
// followed by "-reference".
enum class EngineForm : std::uint8_t { Renderer, Reference };

// The engine started as the programs start it (synth::EngineStart) with the
// image (at most the format's largest size, which the caller has checked);
// null where that form of the build is not built in.
std::unique_ptr<EngineSession> StartEngine(Engine engine, std::span<const std::uint8_t> image,
                                           EngineForm form = EngineForm::Renderer);

}  // namespace tunetool
