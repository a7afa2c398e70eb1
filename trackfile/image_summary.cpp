#include "trackfile/image_summary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "synth/codes.h"

namespace trackfile {

std::vector<int> ImageSummary::UsedChannels() const {
    std::vector<int> used;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c)
        if (channels[std::size_t(c)].used) used.push_back(c);
    return used;
}

std::uint64_t ImageSummary::FramesForPasses(std::uint64_t passes) const {
    if (passes == 0) return 0;
    return firstPassFrames + (passes - 1) * passFrames;
}

namespace {

// Byte 832 holds the trailer offset in the formats with a trailer; the second
// compact revision has its streams begin there.
constexpr std::uint64_t kTrailerField = synth::TRAILER_OFFSET_FIELD;
constexpr std::uint64_t kTrailerFieldEnd = kTrailerField + 4;

bool Inside(std::int64_t offset, std::size_t size) { return offset >= 0 && std::uint64_t(offset) < size; }

// What the walk through the streams finds besides the channel summaries.
struct StreamWalk {
    std::vector<std::string> problems;
    // The bytes each stream was read from, [begin, end).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
    std::optional<std::uint8_t> tempo;
    // Entries that only the extended engine acts on, in a compact image.
    std::uint32_t extendedOnly = 0;
    std::string firstExtendedOnly;

    bool Covers(std::uint64_t begin, std::uint64_t end) const {
        for (const auto &[b, e] : covered)
            if (b < end && begin < e) return true;
        return false;
    }
};

// Codes 148 to 172 act in the extended engine only; the compact engines pass
// over them, whatever their delta. A compact song has little use for them but
// as a pure wait of 255 ticks, so anywhere else they hint at an extended image.
bool ExtendedOnly(std::uint8_t delta, std::uint8_t code) {
    return code >= synth::EV_SELF_MOD && code <= synth::EV_CALLBACK && delta != 255;
}

void WalkChannel(std::span<const std::uint8_t> image, int c, ImageSummary &s, StreamWalk &walk) {
    ChannelSummary &ch = s.channels[std::size_t(c)];
    const synth::SongHeader &h = s.header;
    const std::int64_t start[3] = {h.deltaStreamOffset[c], h.eventStreamOffset[c], h.argumentStreamOffset[c]};
    std::int64_t pos[3] = {start[0], start[1], start[2]};
    const std::size_t size = image.size();
    const std::string name = "channel " + std::to_string(c);
    for (std::int64_t p : pos) {
        if (!Inside(p, size)) {
            walk.problems.push_back(name + ": stream offset " + std::to_string(p) + " lies outside the image");
            return;
        }
    }
    const bool compact = s.format != ImageFormat::Extended;
    std::uint64_t tick = 0;
    bool ended = false;
    while (Inside(pos[0], size) && Inside(pos[1], size) && Inside(pos[2], size)) {
        const std::uint8_t delta = image[std::size_t(pos[0]++)];
        const std::uint8_t code = image[std::size_t(pos[1]++)];
        const std::uint8_t argument = image[std::size_t(pos[2]++)];
        tick += delta;
        ++ch.entries;
        ++s.eventCounts[code];
        if (code == synth::EV_TEMPO) {
            if (argument == 0)
                walk.problems.push_back(name + ": EV_TEMPO 0 at tick " + std::to_string(tick) +
                                        ", where a tempo is 1 to 255");
            else if (tick == 0)
                walk.tempo = argument;
        }
        if (compact && ExtendedOnly(delta, code) && walk.extendedOnly++ == 0)
            walk.firstExtendedOnly = name + ", tick " + std::to_string(tick) + ": event code " + std::to_string(code);
        if (code == synth::EV_LOOP && s.format != ImageFormat::Compact2) ch.loopTick = tick;
        if (code == synth::EV_END) {
            ch.ended = true;
            ch.endTick = tick;
            ended = true;
            break;
        }
    }
    for (int i = 0; i < 3; ++i) walk.covered.emplace_back(std::uint64_t(start[i]), std::uint64_t(pos[i]));
    if (!ended) walk.problems.push_back(name + ": stream runs to the end of the image without EV_END");
}

// The rules of the format the image is read as, and the signs that it is an
// image of another format.
void CheckFormat(std::span<const std::uint8_t> image, ImageSummary &s, const StreamWalk &walk) {
    if (walk.extendedOnly > 0) {
        const std::string more = walk.extendedOnly == 1
                                     ? ""
                                     : " (and " + std::to_string(walk.extendedOnly - 1) + " more of codes 148 to 172)";
        s.hints.push_back(walk.firstExtendedOnly + more +
                          " acts in the extended engine only: looks like an extended image");
    }
    if (image.size() < HeaderSize(s.format)) return;
    const TrailerRead trailer = ReadTrailer(image);
    if (HasTrailer(s.format)) {
        s.trailerOffset = trailer.offset;
        s.trailer = trailer.trailer;
        if (!trailer.problem) return;
        if (walk.Covers(kTrailerField, kTrailerFieldEnd))
            s.problems.push_back("bytes 832 to 835 are stream bytes, not a trailer offset: looks like a compact2 "
                                 "image");
        else
            s.problems.push_back(*trailer.problem);
        return;
    }
    // The second revision has no trailer. A well-formed one, whose offset and
    // texts no stream reads, suggests the image was made for another format.
    if (!trailer.problem && !walk.Covers(kTrailerField, kTrailerFieldEnd) &&
        !walk.Covers(std::uint64_t(trailer.offset), image.size()))
        s.hints.push_back("has a trailer at byte " + std::to_string(trailer.offset) +
                          ", which a compact2 image has not: looks like a compact1 or extended image");
}

}  // namespace

ImageSummary SummariseImage(std::span<const std::uint8_t> image, ImageFormat format) {
    ImageSummary s;
    s.format = format;
    s.imageBytes = std::uint32_t(image.size());
    if (!image.empty()) std::memcpy(&s.header, image.data(), std::min(image.size(), sizeof s.header));
    if (image.size() < HeaderSize(format))
        s.problems.push_back("image of " + std::to_string(image.size()) + " bytes is shorter than the " +
                             std::to_string(HeaderSize(format)) + "-byte header");

    StreamWalk walk;
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        if (s.header.deltaStreamOffset[c] <= 0) continue;
        s.channels[std::size_t(c)].used = true;
        WalkChannel(image, c, s, walk);
        s.streamEntries += s.channels[std::size_t(c)].entries;
    }
    CheckFormat(image, s, walk);
    s.problems.insert(s.problems.end(), walk.problems.begin(), walk.problems.end());
    const std::optional<std::uint8_t> tempo = walk.tempo;
    s.tempo = tempo;
    if (!tempo) s.problems.push_back("no EV_TEMPO in tick 0: the song does not advance");
    s.framesPerTick = tempo ? synth::FramesPerTick(*tempo) : 0;

    bool allLoop = format != ImageFormat::Compact2;
    std::optional<std::uint64_t> loop;
    bool any = false;
    for (const ChannelSummary &ch : s.channels) {
        if (!ch.used) continue;
        any = true;
        if (ch.ended && ch.endTick > s.lastTick) s.lastTick = ch.endTick;
        if (!ch.loopTick || (loop && *loop != *ch.loopTick)) allLoop = false;
        else loop = ch.loopTick;
    }
    if (any && allLoop && loop && *loop <= s.lastTick) s.loopTick = loop;
    const std::uint64_t passTicks = s.lastTick + 1 - s.loopTick.value_or(0);
    s.firstPassFrames = (s.lastTick + 1) * s.framesPerTick;
    s.passFrames = passTicks * s.framesPerTick;
    return s;
}

}  // namespace trackfile
