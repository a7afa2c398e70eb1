// The readable song text: what `tunetool build` compiles into an image and
// `tunetool dump` writes back. docs/song-format.md describes it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "trackfile/song_image.h"

namespace trackfile {

// A mistake in a song text, with where it is (1-based line and column).
struct SongTextError : std::runtime_error {
    SongTextError(int line_, int column_, const std::string &message)
        : std::runtime_error(message), line(line_), column(column_) {}
    int line;
    int column;
};

struct SongText {
    ImageFormat format{};
    SongDescription song;
};

// Throws SongTextError on the first mistake.
SongText ParseSongText(const std::string &text);

// A text that ParseSongText turns back into the same description.
std::string WriteSongText(const SongText &song);

}  // namespace trackfile
