/*
 * Names and sizes the image formats and lays a song out as image bytes. EncodeImage reserves the
 * header and three bytes per stream entry, places the streams of each channel while noting their
 * offsets, then writes the header and, where the format has one, the trailer. HasTrailer decides
 * both the header size and whether a trailer follows, so the two cannot disagree. The functions
 * share no state.
 */
#include "tools/tunetool/song_image.h"

#include <cstring>

namespace tunetool {

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
    if (name == "compact1") return ImageFormat::Compact1;
    if (name == "compact2") return ImageFormat::Compact2;
    if (name == "extended") return ImageFormat::Extended;
    return std::nullopt;
}

std::string_view ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Compact1: return "compact1";
    case ImageFormat::Compact2: return "compact2";
    case ImageFormat::Extended: return "extended";
    }
    return "?";
}

std::uint32_t HeaderSize(ImageFormat format) {
    return HasTrailer(format) ? synth::HEADER_SIZE_WITH_TRAILER : synth::HEADER_SIZE_WITHOUT_TRAILER;
}

bool HasTrailer(ImageFormat format) { return format != ImageFormat::Compact2; }

std::uint32_t MaxImageSize(ImageFormat format) { return HeaderSize(format) + synth::STREAM_AREA_SIZE; }

// Reads four bytes, lowest first. Bytes beyond the end count as 0, so an offset outside the image
// is harmless: the two bytes 01 02 read at offset 0 give 0x0201, or 513.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        const std::uint64_t at = offset + std::uint64_t(i);
        v = (v << 8) | (at < bytes.size() ? bytes[at] : 0u);
    }
    return std::int32_t(v);
}

// Stores the lowest byte first. It does not grow the vector, so the four bytes must already exist.
static void PutInt32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

std::vector<std::uint8_t> EncodeImage(const SongDescription &song, ImageFormat format) {
    synth::SongHeader header = song.header;
    const std::uint32_t headerSize = HeaderSize(format);
    // The total over all channels is needed before any stream is placed, because outside Compact2
    // it is the distance between the delta, event and argument areas.
    std::uint32_t entries = 0;
    for (const auto &stream : song.streams) entries += std::uint32_t(stream.size());

    std::vector<std::uint8_t> out(headerSize + 3 * std::size_t(entries));
    std::uint32_t cursor = headerSize;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        const auto &stream = song.streams[c];
        const std::uint32_t n = std::uint32_t(stream.size());
        // A channel without entries gets offset 0 for its three streams and takes no space.
        if (n == 0) {
            header.deltaStreamOffset[c] = header.eventStreamOffset[c] = header.argumentStreamOffset[c] = 0;
            continue;
        }
        std::uint32_t delta, event, argument;
        // Compact2 keeps the three streams of a channel together; the other formats group all
        // deltas, then all events, then all arguments. With channels of 2 and 3 entries, the
        // second channel's events start at header + 9 in Compact2 and at header + 7 otherwise.
        if (format == ImageFormat::Compact2) {
            delta = cursor;
            event = cursor + n;
            argument = cursor + 2 * n;
            cursor += 3 * n;
        } else {
            delta = cursor;
            event = cursor + entries;
            argument = cursor + 2 * entries;
            cursor += n;
        }
        header.deltaStreamOffset[c] = std::int32_t(delta);
        header.eventStreamOffset[c] = std::int32_t(event);
        header.argumentStreamOffset[c] = std::int32_t(argument);
        for (std::uint32_t i = 0; i < n; ++i) {
            out[delta + i] = stream[i].delta;
            out[event + i] = stream[i].code;
            out[argument + i] = stream[i].argument;
        }
    }
    // Copied after the loop, which fills in the stream offsets.
    std::memcpy(out.data(), &header, sizeof header);
    if (HasTrailer(format)) {
        const std::uint32_t trailerOffset = std::uint32_t(out.size());
        PutInt32(out, synth::TRAILER_OFFSET_FIELD, trailerOffset);
        // A song without a trailer still gets one here, with three lengths of 0.
        const Trailer trailer = song.trailer.value_or(Trailer{});
        // Room for the three lengths; the texts follow them back to back without terminators.
        out.resize(out.size() + 12);
        PutInt32(out, trailerOffset, std::uint32_t(trailer.title.size()));
        PutInt32(out, trailerOffset + 4, std::uint32_t(trailer.author.size()));
        PutInt32(out, trailerOffset + 8, std::uint32_t(trailer.comment.size()));
        for (const std::string *text : {&trailer.title, &trailer.author, &trailer.comment})
            out.insert(out.end(), text->begin(), text->end());
    }
    return out;
}

}  // namespace tunetool
