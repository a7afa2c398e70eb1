// Any bytes as an image to dump: it is refused with a reason, or its text
// builds back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trackfile/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const auto format = static_cast<trackfile::ImageFormat>(data[0] % 3);
    const std::vector<std::uint8_t> image(data + 1, data + size);
    std::string problem;
    const auto song = trackfile::DecodeImage(image, format, &problem);
    if (!song) {
        if (problem.empty()) std::abort();
        return 0;
    }
    const auto text = trackfile::ParseSongText(trackfile::WriteSongText({format, *song}));
    if (trackfile::EncodeImage(text.song, text.format) != image) std::abort();
    return 0;
}
