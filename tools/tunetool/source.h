// What a command's SOURCE names: a song image file, checked against the
// format it is read as.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tunetool/song_image.h"

namespace tunetool {

struct Source {
    std::string name;
    std::vector<std::uint8_t> image;
};

// Reads the file and refuses what no engine of the format can hold: an empty
// file, a header cut short, an image longer than the song area.
Source LoadImageSource(const std::string &path, ImageFormat format);

}  // namespace tunetool
