// A program's sound rendered without a device, as its player renders it: the
// engine's control word, SynthInit, the noise seed, the extended programs'
// start request, then whole blocks of the program's buffer length. The end to
// end tests hold what the devices played against this.
#pragma once

#include <cstddef>
#include <vector>

#include "synth/song_header.h"
#include "trackfile/programs.h"

namespace player_test {

// At least `frames` frames, in whole blocks.
std::vector<synth::StereoFrame> RenderProgram(const trackfile::Program &program, std::size_t frames);

}  // namespace player_test
