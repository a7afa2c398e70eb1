/*
 * Keeps the names and sizes that differ between formats; both sizes follow from HasTrailer, so
 * header and largest image stay in step.
 */
#include "trackfile/image_format.h"

#include "synth/song_header.h"

namespace trackfile {

namespace {
// ParseImageFormat searches this list, so a format left out would have a name that cannot be
// parsed.
constexpr ImageFormat FORMATS[] = {ImageFormat::Compact1, ImageFormat::Compact2, ImageFormat::Extended};
}  // namespace

std::string_view ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Compact1: return "compact1";
    case ImageFormat::Compact2: return "compact2";
    case ImageFormat::Extended: return "extended";
    }
    // Reached just for a value outside the enum, such as one made by a cast.
    return "?";
}

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
    for (ImageFormat f : FORMATS)
        if (ImageFormatName(f) == name) return f;
    return std::nullopt;
}

bool HasTrailer(ImageFormat format) { return format != ImageFormat::Compact2; }

std::uint32_t HeaderSize(ImageFormat format) {
    return HasTrailer(format) ? synth::HEADER_SIZE_WITH_TRAILER : synth::HEADER_SIZE_WITHOUT_TRAILER;
}

std::uint32_t MaxImageSize(ImageFormat format) { return HeaderSize(format) + synth::STREAM_AREA_SIZE; }

}  // namespace trackfile
