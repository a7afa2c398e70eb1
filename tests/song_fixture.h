// Small song images for engine tests, built the way the tools lay them out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "synth/codes.h"
#include "trackfile/song_image.h"

namespace fixture {

using trackfile::Event;
using trackfile::ImageFormat;
using trackfile::SongDescription;

// A song whose channels default to a heard, centred sine with a plain
// envelope; tests change what they need.
inline SongDescription PlainSong() {
    SongDescription song;
    auto &h = song.header;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        h.initialWaveform[c] = synth::WAVE_SINE;
        h.route[c] = 0xFF;  // heard, no phase target
        h.busSend[c] = 0.0f;
        h.mixLevel[c] = 1.0f;
        h.noteAmplitude[c] = 1.0f;
        h.amplitudeDecay[c] = 1.0f;
        h.pitchSlide[c] = 1.0f;
        h.pan[c] = 128;
        h.attackStep[c] = 0.01f;
        h.decayStep[c] = -0.001f;
        h.sustainLevel[c] = 0.5f;
        h.sustainHold[c] = 1;
        h.releaseStep[c] = -0.001f;
    }
    return song;
}

inline std::vector<std::uint8_t> Image(const SongDescription &song, ImageFormat format) {
    return trackfile::EncodeImage(song, format);
}

}  // namespace fixture
