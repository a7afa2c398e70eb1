// The song images the programs carry, one per song: tune3 and tune6 carry the
// same one. Each is defined in its own file, so a program links only its own.
#pragma once

#include <cstdint>

namespace trackfile {

struct SongImage {
    const std::uint8_t *bytes;
    std::uint32_t length;
};

extern const SongImage Tune1Image;  // extended
extern const SongImage Tune2Image;  // extended
extern const SongImage Tune3Image;  // compact, first revision (also tune6)
extern const SongImage Tune4Image;  // compact, second revision
extern const SongImage Tune5Image;  // compact, second revision

}  // namespace trackfile
