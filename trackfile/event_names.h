// Names of the event codes, by format: what the tools print and read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trackfile/song_image.h"

namespace trackfile {

// "EV_TEMPO" and the like, or an empty view for notes and codes without an action.
std::string_view EventName(std::uint8_t code, ImageFormat format);
// The code of an EV_ name in the format, if it has one there.
std::optional<std::uint8_t> EventCode(std::string_view name, ImageFormat format);

}  // namespace trackfile
