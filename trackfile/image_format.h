// The three song image formats: how the tools name them, and the size of
// their header and of the largest image their engines hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trackfile {

// Compact1: the first compact revision (tune3, tune6); Compact2: the second
// (tune4, tune5), with a shorter header and no trailer; Extended: tune1, tune2.
enum class ImageFormat : std::uint8_t { Compact1, Compact2, Extended };

std::optional<ImageFormat> ParseImageFormat(std::string_view name);
std::string_view ImageFormatName(ImageFormat format);
bool HasTrailer(ImageFormat format);
std::uint32_t HeaderSize(ImageFormat format);
// The largest image the format's engine can hold.
std::uint32_t MaxImageSize(ImageFormat format);

}  // namespace trackfile
