// tunetool is a layer of commands over the song-image layer (trackfile/):
// images and their rules, the song text, the names of events and notes, and
// the program table with what it says of each engine. Its names are the
// commands' own.
#pragma once

#include "trackfile/image_summary.h"
#include "trackfile/programs.h"
#include "trackfile/song_image.h"
#include "trackfile/song_text.h"

namespace tunetool {
using namespace trackfile;
}  // namespace tunetool
