// A bounded walk through a song image: what each channel plays, when the song
// ends and loops, its tempo, its trailer, and the rules it breaks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trackfile/song_image.h"

namespace trackfile {

struct ChannelSummary {
    bool used = false;
    std::uint32_t entries = 0;           // read up to and including EV_END
    bool ended = false;                  // an EV_END was found inside the image
    std::uint64_t endTick = 0;           // tick of its EV_END
    std::optional<std::uint64_t> loopTick;  // tick of its last EV_LOOP
};

struct ImageSummary {
    ImageFormat format{};
    std::uint32_t imageBytes = 0;
    synth::SongHeader header{};
    std::optional<std::int32_t> trailerOffset;  // formats with a trailer
    std::optional<Trailer> trailer;             // when it is well formed
    std::array<ChannelSummary, synth::CHANNEL_COUNT> channels{};
    std::uint32_t streamEntries = 0;
    std::array<std::uint32_t, 256> eventCounts{};
    std::optional<std::uint8_t> tempo;       // the last EV_TEMPO read in tick 0
    std::uint32_t framesPerTick = 0;
    std::uint64_t lastTick = 0;              // T: the last EV_END
    std::optional<std::uint64_t> loopTick;   // L: when every channel loops at the same tick
    std::uint64_t firstPassFrames = 0;       // (T + 1) ticks
    std::uint64_t passFrames = 0;            // (T + 1 - L) ticks, or (T + 1)
    // Every rule of the format that the image breaks; empty for an image the
    // format's engine plays as meant.
    std::vector<std::string> problems;
    // Signs that the image was made for another format: bytes its own engine
    // plays as meant, but which only another format has a use for. A hint,
    // never a reason to refuse the image.
    std::vector<std::string> hints;

    std::vector<int> UsedChannels() const;
    // Frames of the first pass and passes - 1 later passes.
    std::uint64_t FramesForPasses(std::uint64_t passes) const;
};

ImageSummary SummariseImage(std::span<const std::uint8_t> image, ImageFormat format);

}  // namespace trackfile
