/*
 * Reads a song image into a summary of its timing, events and texts without rendering it.
 * SummariseImage copies the header, reads the trailer where the format has one, walks the streams
 * of the channels in use, and only then works out the loop and pass lengths, which need the
 * channels' end and loop ticks. The helpers write into one shared ImageSummary and report broken
 * rules as warnings, so a damaged image still yields what could be read.
 */
#include "tools/tunetool/image_summary.h"

#include <cstring>

#include "synth/codes.h"

namespace tunetool {

std::vector<int> ImageSummary::UsedChannels() const {
    std::vector<int> used;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c)
        if (channels[std::size_t(c)].used) used.push_back(c);
    return used;
}

std::uint64_t ImageSummary::FramesForPasses(std::uint64_t passes) const {
    // Zero is handled apart because passes - 1 would wrap. With a first pass of 38400 frames and
    // later ones of 19200, three passes take 38400 + 2 * 19200 = 76800.
    if (passes == 0) return 0;
    return firstPassFrames + (passes - 1) * passFrames;
}

namespace {

bool Inside(std::int64_t offset, std::size_t size) { return offset >= 0 && std::uint64_t(offset) < size; }

void ReadTrailer(std::span<const std::uint8_t> image, ImageSummary &s) {
    const std::int32_t at = ReadInt32(image, synth::TRAILER_OFFSET_FIELD);
    s.trailerOffset = at;
    const std::uint64_t size = image.size();
    // The lower bound must be tested first: an offset of -4 plus 12 would wrap to 8 and could pass
    // the second test.
    if (at < std::int32_t(synth::HEADER_SIZE_WITH_TRAILER) || std::uint64_t(at) + 12 > size) {
        s.warnings.push_back("trailer offset " + std::to_string(at) + " lies outside the image");
        return;
    }
    std::int64_t lengths[3];
    // The texts follow the three lengths: an offset of 4000 with lengths 5, 3 and 0 ends at 4000 +
    // 12 + 8 = 4020.
    std::uint64_t end = std::uint64_t(at) + 12;
    for (int i = 0; i < 3; ++i) {
        lengths[i] = ReadInt32(image, std::uint64_t(at) + 4u * std::uint64_t(i));
        if (lengths[i] < 0) {
            s.warnings.push_back("trailer text length " + std::to_string(lengths[i]) + " is negative");
            return;
        }
        end += std::uint64_t(lengths[i]);
    }
    if (end != size) {
        s.warnings.push_back("trailer ends at byte " + std::to_string(end) + " but the image has " +
                             std::to_string(size) + " bytes");
        // Spare bytes after the trailer cost only the warning; texts that would run past the image
        // are not read.
        if (end > size) return;
    }
    const char *text = reinterpret_cast<const char *>(image.data()) + at + 12;
    Trailer t;
    t.title.assign(text, std::size_t(lengths[0]));
    t.author.assign(text + lengths[0], std::size_t(lengths[1]));
    t.comment.assign(text + lengths[0] + lengths[1], std::size_t(lengths[2]));
    s.trailer = t;
}

void WalkChannel(std::span<const std::uint8_t> image, int c, ImageSummary &s,
                 std::optional<std::uint8_t> &tempo) {
    ChannelSummary &ch = s.channels[std::size_t(c)];
    const synth::SongHeader &h = s.header;
    std::int64_t pos[3] = {h.deltaStreamOffset[c], h.eventStreamOffset[c], h.argumentStreamOffset[c]};
    const std::size_t size = image.size();
    const std::string name = "channel " + std::to_string(c);
    for (std::int64_t p : pos) {
        if (!Inside(p, size)) {
            s.warnings.push_back(name + ": stream offset " + std::to_string(p) + " lies outside the image");
            return;
        }
    }
    std::uint64_t tick = 0;
    // One entry takes a byte from each of the three streams, and its delta is added before the
    // event is placed, so deltas 0, 24, 24 put events at ticks 0, 24 and 48.
    while (Inside(pos[0], size) && Inside(pos[1], size) && Inside(pos[2], size)) {
        const std::uint8_t delta = image[std::size_t(pos[0]++)];
        const std::uint8_t code = image[std::size_t(pos[1]++)];
        const std::uint8_t argument = image[std::size_t(pos[2]++)];
        tick += delta;
        ++ch.entries;
        ++s.eventCounts[code];
        // A tempo found later in tick 0 replaces an earlier one, also across channels, since they
        // share this variable.
        if (code == synth::EV_TEMPO) {
            if (argument == 0)
                s.warnings.push_back(name + ": EV_TEMPO 0 at tick " + std::to_string(tick) + " (ignored)");
            else if (tick == 0)
                tempo = argument;
        }
        if (code == synth::EV_LOOP && s.format != ImageFormat::Compact2) ch.loopTick = tick;
        if (code == synth::EV_END) {
            ch.ended = true;
            ch.endTick = tick;
            return;
        }
    }
    s.warnings.push_back(name + ": stream runs to the end of the image without EV_END");
}

}  // namespace

ImageSummary SummariseImage(std::span<const std::uint8_t> image, ImageFormat format) {
    ImageSummary s;
    s.format = format;
    s.imageBytes = std::uint32_t(image.size());
    if (!image.empty()) std::memcpy(&s.header, image.data(), std::min(image.size(), sizeof s.header));
    if (image.size() < HeaderSize(format))
        s.warnings.push_back("image of " + std::to_string(image.size()) + " bytes is shorter than the " +
                             std::to_string(HeaderSize(format)) + "-byte header");
    if (HasTrailer(format)) ReadTrailer(image, s);

    std::optional<std::uint8_t> tempo;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        if (s.header.deltaStreamOffset[c] <= 0) continue;
        s.channels[std::size_t(c)].used = true;
        WalkChannel(image, c, s, tempo);
        s.streamEntries += s.channels[std::size_t(c)].entries;
    }
    s.tempo = tempo;
    if (!tempo) s.warnings.push_back("no EV_TEMPO in tick 0: the song does not advance");
    s.framesPerTick = tempo ? synth::FramesPerTick(*tempo) : 0;

    bool allLoop = format != ImageFormat::Compact2;
    std::optional<std::uint64_t> loop;
    bool any = false;
    for (const ChannelSummary &ch : s.channels) {
        if (!ch.used) continue;
        any = true;
        if (ch.ended && ch.endTick > s.lastTick) s.lastTick = ch.endTick;
        // The song loops only if the used channels agree on one loop tick; a channel without one,
        // or with another, clears allLoop for good.
        if (!ch.loopTick || (loop && *loop != *ch.loopTick)) allLoop = false;
        else loop = ch.loopTick;
    }
    if (any && allLoop && loop && *loop <= s.lastTick) s.loopTick = loop;
    // Ticks count from 0, hence the + 1: a last tick of 383 and a loop at 192 give a first pass of
    // 384 ticks and later ones of 192.
    const std::uint64_t passTicks = s.lastTick + 1 - s.loopTick.value_or(0);
    s.firstPassFrames = (s.lastTick + 1) * s.framesPerTick;
    s.passFrames = passTicks * s.framesPerTick;
    return s;
}

}  // namespace tunetool
