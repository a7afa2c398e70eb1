// Any bytes as an image, rendered for its first 20,000 frames by every engine
// build: no read outside the state, no undefined behaviour, no hang.
#include <cstddef>
#include <cstdint>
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
    auto session = tunetool::StartEngine(kind, image);
    session->RequestPlay(synth::StartFade::In);
    std::vector<synth::StereoFrame> block(2048);
    for (int done = 0; done < 20000; done += 2048) {
        const int n = 20000 - done < 2048 ? 20000 - done : 2048;
        session->Render(block.data(), n);
    }
    return 0;
}
