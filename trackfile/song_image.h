// The song image codec: what an image says (header, streams, trailer), laid
// out the conventional way for its format and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synth/song_header.h"
#include "trackfile/image_format.h"

namespace trackfile {

struct Event {
    std::uint8_t delta;
    std::uint8_t code;
    std::uint8_t argument;
};

struct Trailer {
    std::string title;
    std::string author;
    std::string comment;
};

// What an image says, independent of where its bytes lie.
struct SongDescription {
    synth::SongHeader header{};                     // stream offsets are filled in by EncodeImage
    std::vector<Event> streams[synth::CHANNEL_COUNT];  // empty: the channel is unused
    std::optional<Trailer> trailer;                 // formats with a trailer write an empty one if absent
};

// Lays the streams out the conventional way for the format: all delta streams,
// then all event streams, then all argument streams (first compact revision,
// extended), or each channel's three streams back to back (second revision).
std::vector<std::uint8_t> EncodeImage(const SongDescription &song, ImageFormat format);

// The description of an image whose streams lie in the conventional
// arrangement, such that EncodeImage gives back the same bytes; otherwise
// nothing, with what stands in the way in *problem.
std::optional<SongDescription> DecodeImage(std::span<const std::uint8_t> image, ImageFormat format,
                                           std::string *problem);

// The trailer of an image of a format that has one: its offset (bytes 832 to
// 835), its texts where they lie inside the image, and what is wrong with it.
struct TrailerRead {
    std::int32_t offset = 0;
    std::optional<Trailer> trailer;
    std::optional<std::string> problem;
};
TrailerRead ReadTrailer(std::span<const std::uint8_t> image);

// A little-endian read that never leaves the buffer: 0 past its end.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace trackfile
