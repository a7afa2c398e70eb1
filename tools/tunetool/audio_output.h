// Writing rendered frames to a file without ever leaving half a file behind:
// regular files are written under a temporary name and renamed when complete;
// standard output ("-"), pipes and devices are written in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth/song_header.h"

namespace tunetool {

enum class AudioFormat {
    Wav,   // 32-bit float: the exact samples
    Flac,  // 24-bit
    Raw,   // interleaved little-endian float32, left then right
};

// .wav or .flac by the path's extension, WAV for standard output ("-"); a
// usage error otherwise.
AudioFormat AudioFormatForPath(const std::string &path);

// A WAV file's container: RIFF sizes are 32 bits, so a longer render is
// written as RF64, whose sizes are 64 bits.
enum class WavContainer { Riff, Rf64 };
WavContainer WavContainerFor(std::uint64_t frames);

class AudioOutput {
public:
    // container: WavContainerFor the frames to be written (WAV only).
    AudioOutput(const std::string &path, AudioFormat format, WavContainer container);
    ~AudioOutput();  // removes the temporary file unless Commit ran
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    void Write(const synth::StereoFrame *frames, std::size_t count);
    // Finishes the file and gives it its name.
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tunetool
