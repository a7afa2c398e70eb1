// Any bytes as an image of each format: the summary that `tunetool info`
// prints must come out without a read outside the bytes or undefined behaviour.
#include <cstddef>
#include <cstdint>

#include "trackfile/image_summary.h"
#include "tools/tunetool/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > (1u << 22)) return 0;
    const std::vector<std::uint8_t> image(data, data + size);  // exact bounds for the sanitizer
    for (auto format : {trackfile::ImageFormat::Compact1, trackfile::ImageFormat::Compact2,
                        trackfile::ImageFormat::Extended}) {
        const auto summary = trackfile::SummariseImage(image, format);
        if (summary.trailer) (void)tunetool::JsonString(summary.trailer->title);
        (void)summary.FramesForPasses(3);
    }
    return 0;
}
