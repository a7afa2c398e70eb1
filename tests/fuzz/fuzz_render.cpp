// Any bytes as an image, rendered for its first 20,000 frames by every engine
// build in both its forms: no read outside the state, no undefined behaviour,
// no hang, and the renderer's frames the reference engine's, bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/tunetool/engine_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the engine, as the tool refuses images larger than
    // the song area before any engine sees them.
    const auto kind = static_cast<trackfile::Engine>(data[0] % 4);
    const std::vector<std::uint8_t> image(data + 1, data + size);
    if (image.size() > trackfile::MaxImageSize(tunetool::FormatOf(kind))) return 0;
    auto renderer = tunetool::StartEngine(kind, image, tunetool::EngineForm::Renderer);
    auto reference = tunetool::StartEngine(kind, image, tunetool::EngineForm::Reference);
    renderer->RequestPlay(synth::StartFade::In);
    reference->RequestPlay(synth::StartFade::In);
    std::vector<synth::StereoFrame> fast(2048), plain(2048);
    for (int done = 0; done < 20000; done += 2048) {
        const int n = 20000 - done < 2048 ? 20000 - done : 2048;
        renderer->Render(fast.data(), n);
        reference->Render(plain.data(), n);
        if (std::memcmp(fast.data(), plain.data(), std::size_t(n) * sizeof(synth::StereoFrame)) != 0) __builtin_trap();
    }
    return 0;
}
