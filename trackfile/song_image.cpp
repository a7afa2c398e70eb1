/*
 * Lays out a song as image bytes and reads such bytes back. EncodeImage places the streams with a
 * running cursor, copies in the header once the offsets are known, and appends the trailer.
 * DecodeImage first asks ReadTrailer where the stream region ends, collects the entries, then
 * encodes its own result again and accepts the image only if the bytes match. A change to the
 * layout must therefore be made in both directions. The functions share no state between calls.
 */
#include "trackfile/song_image.h"

#include <cstring>

namespace trackfile {

// Each byte is checked on its own, so a read that straddles the end takes 0 for the missing high
// bytes: a buffer ending in 34 12 (hex) gives 0x1234.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        const std::uint64_t at = offset + std::uint64_t(i);
        v = (v << 8) | (at < bytes.size() ? bytes[at] : 0u);
    }
    return std::int32_t(v);
}

// Writes the low byte first and does not grow the vector, so the four bytes must already exist.
static void PutInt32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

std::vector<std::uint8_t> EncodeImage(const SongDescription &song, ImageFormat format) {
    synth::SongHeader header = song.header;
    const std::uint32_t headerSize = HeaderSize(format);
    std::uint32_t entries = 0;
    // The total is needed before any stream is placed, because outside Compact2 the event block
    // starts that many bytes after the delta block.
    for (const auto &stream : song.streams) entries += std::uint32_t(stream.size());

    std::vector<std::uint8_t> out(headerSize + 3 * std::size_t(entries));
    std::uint32_t cursor = headerSize;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        const auto &stream = song.streams[c];
        const std::uint32_t n = std::uint32_t(stream.size());
        if (n == 0) {
            header.deltaStreamOffset[c] = header.eventStreamOffset[c] = header.argumentStreamOffset[c] = 0;
            continue;
        }
        std::uint32_t delta, event, argument;
        // For channels of 2 and 3 entries after an 832-byte header, the first gets 832, 834 and
        // 836, and the cursor moves to 838.
        if (format == ImageFormat::Compact2) {
            delta = cursor;
            event = cursor + n;
            argument = cursor + 2 * n;
            cursor += 3 * n;
        } else {
            // With the same channels after an 836-byte header, entries is 5: the first gets 836,
            // 841 and 846, the second 838, 843 and 848.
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
    std::memcpy(out.data(), &header, sizeof header);
    if (HasTrailer(format)) {
        // Taken before the resize, so it marks the end of the streams: 836 + 3 * 5 = 851 in that
        // example.
        const std::uint32_t trailerOffset = std::uint32_t(out.size());
        PutInt32(out, synth::TRAILER_OFFSET_FIELD, trailerOffset);
        const Trailer trailer = song.trailer.value_or(Trailer{});
        out.resize(out.size() + 12);
        PutInt32(out, trailerOffset, std::uint32_t(trailer.title.size()));
        PutInt32(out, trailerOffset + 4, std::uint32_t(trailer.author.size()));
        PutInt32(out, trailerOffset + 8, std::uint32_t(trailer.comment.size()));
        for (const std::string *text : {&trailer.title, &trailer.author, &trailer.comment})
            out.insert(out.end(), text->begin(), text->end());
    }
    return out;
}

TrailerRead ReadTrailer(std::span<const std::uint8_t> image) {
    TrailerRead r;
    const std::int32_t at = ReadInt32(image, synth::TRAILER_OFFSET_FIELD);
    r.offset = at;
    const std::uint64_t size = image.size();
    // The signed comparison turns away negative offsets before the cast to unsigned; the 12 bytes
    // are the three text lengths.
    if (at < std::int32_t(synth::HEADER_SIZE_WITH_TRAILER) || std::uint64_t(at) + 12 > size) {
        r.problem = "trailer offset " + std::to_string(at) + " lies outside the image";
        return r;
    }
    std::int64_t lengths[3];
    std::uint64_t end = std::uint64_t(at) + 12;
    for (int i = 0; i < 3; ++i) {
        lengths[i] = ReadInt32(image, std::uint64_t(at) + 4u * std::uint64_t(i));
        if (lengths[i] < 0) {
            r.problem = "trailer text length " + std::to_string(lengths[i]) + " is negative";
            return r;
        }
        end += std::uint64_t(lengths[i]);
    }
    if (end != size) {
        r.problem = "trailer ends at byte " + std::to_string(end) + " but the image has " + std::to_string(size) +
                    " bytes";
        // Surplus bytes are reported but the texts are still returned; only texts that would run
        // past the image are withheld.
        if (end > size) return r;
    }
    const char *text = reinterpret_cast<const char *>(image.data()) + at + 12;
    r.trailer = Trailer{std::string(text, std::size_t(lengths[0])), std::string(text + lengths[0], std::size_t(lengths[1])),
                        std::string(text + lengths[0] + lengths[1], std::size_t(lengths[2]))};
    return r;
}

std::optional<SongDescription> DecodeImage(std::span<const std::uint8_t> image, ImageFormat format,
                                           std::string *problem) {
    auto refuse = [&](const std::string &why) -> std::optional<SongDescription> {
        *problem = why;
        return std::nullopt;
    };
    const std::uint32_t headerSize = HeaderSize(format);
    // Must come before the header copy, and keeps the subtraction from regionEnd from wrapping.
    if (image.size() < headerSize) return refuse("shorter than the header");
    if (image.size() > MaxImageSize(format)) return refuse("larger than the song area");
    SongDescription song;
    std::memcpy(&song.header, image.data(), sizeof song.header);
    const synth::SongHeader &h = song.header;

    std::uint64_t regionEnd = image.size();
    TrailerRead trailer;
    if (HasTrailer(format)) {
        trailer = ReadTrailer(image);
        if (trailer.problem) return refuse("its " + *trailer.problem);
        regionEnd = std::uint64_t(trailer.offset);
    }
    if ((regionEnd - headerSize) % 3 != 0) return refuse("its stream bytes do not split into three equal streams");
    const std::uint64_t entries = (regionEnd - headerSize) / 3;

    std::vector<int> used;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        if (h.deltaStreamOffset[c] > 0) used.push_back(c);
        else if (h.deltaStreamOffset[c] != 0 || h.eventStreamOffset[c] != 0 || h.argumentStreamOffset[c] != 0)
            return refuse("channel " + std::to_string(c) + " has no delta stream but other stream offsets");
    }
    // Each used channel's stream length, from where the next one begins.
    for (std::size_t k = 0; k < used.size(); ++k) {
        const int c = used[k];
        const std::int64_t delta = h.deltaStreamOffset[c];
        std::int64_t length;
        if (format == ImageFormat::Compact2) {
            length = std::int64_t(h.eventStreamOffset[c]) - delta;
        } else {
            // The last channel's deltas end where the event block begins: with 5 entries and
            // deltas at 836 and 838, the lengths are 2 and 841 - 838 = 3.
            const std::int64_t next =
                k + 1 < used.size() ? h.deltaStreamOffset[used[k + 1]] : std::int64_t(headerSize + entries);
            length = next - delta;
        }
        if (length <= 0)
            return refuse("channel " + std::to_string(c) + "'s streams are not laid out back to back");
        const std::uint64_t stride = format == ImageFormat::Compact2 ? std::uint64_t(length) : entries;
        for (std::int64_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t(delta + i);
            // The argument byte lies furthest out, so testing it covers the delta and event bytes
            // too.
            if (at + 2 * stride >= image.size()) return refuse("channel " + std::to_string(c) + "'s streams run off the image");
            song.streams[c].push_back({image[at], image[at + stride], image[at + 2 * stride]});
        }
    }
    song.trailer = trailer.trailer;
    // The event and argument offsets are not all read above; encoding again catches any that
    // disagree, along with gaps between streams.
    const std::vector<std::uint8_t> again = EncodeImage(song, format);
    if (again.size() != image.size() || std::memcmp(again.data(), image.data(), image.size()) != 0) {
        std::size_t at = 0;
        while (at < again.size() && at < image.size() && again[at] == image[at]) ++at;
        return refuse("its streams are not in the conventional arrangement (byte " + std::to_string(at) +
                      " would differ)");
    }
    return song;
}

}  // namespace trackfile
