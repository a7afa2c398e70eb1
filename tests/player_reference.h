// A program's sound rendered without a device, as its player renders it: the
// engine's control word, SynthInit, the noise seed, the extended programs'
// start request, then whole blocks of the program's buffer length. The end to
// end tests hold what the devices played against this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "synth/song_header.h"
#include "trackfile/programs.h"

namespace player_test {

// At least `frames` frames, in whole blocks.
std::vector<synth::StereoFrame> RenderProgram(const trackfile::Program &program, std::size_t frames);

// The same, handing each block to `block` as it is rendered and then the
// engine's whole state, as bytes, to `state`.
void RenderProgramBlocks(const trackfile::Program &program, std::size_t frames,
                         const std::function<void(std::span<const synth::StereoFrame>)> &block,
                         const std::function<void(std::span<const std::uint8_t>)> &state);

}  // namespace player_test
