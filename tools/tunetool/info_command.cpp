// tunetool info: what a song image contains, as text or as one JSON object.
#include <cstdio>
#include <string>

#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "trackfile/event_names.h"
#include "synth/header_fields.h"
#include "trackfile/image_summary.h"
#include "tools/tunetool/json.h"
#include "tools/tunetool/source.h"

namespace tunetool {

static const char kInfoHelp[] =
    "usage: tunetool info SOURCE --format compact1|compact2|extended [--json]\n"
    "       tunetool info tune1..tune6 [--json]\n"
    "\n"
    "Shows what the song image SOURCE contains: each used channel's header,\n"
    "stream entries, event counts, tempo, last tick, loop tick, the length of\n"
    "a pass and the trailer texts. Every rule of the format that the image\n"
    "breaks is named on standard error, one line each, and makes the exit\n"
    "status 1 (0 for an image that breaks none), so scripts can check an\n"
    "image with it. Bytes that only another format has a use for are named\n"
    "too, with the format they suggest, as a warning that leaves the exit\n"
    "status alone: the image is still a valid one (JSON: \"hints\").\n"
    "\n"
    "  --format F   how to read the image: compact1 (first compact revision),\n"
    "               compact2 (second compact revision) or extended\n"
    "  --json       print one JSON object instead of text\n";

namespace {

// Every header field of one channel, by name, as JSON members or text.
template <class Emit>
void ForEachHeaderField(const synth::SongHeader &h, int c, Emit emit) {
    // The table holds pointers to members, so h.*f.floats picks the array and [c] the channel's
    // element. Both reports go through this loop and therefore show the same fields in the same
    // order.
    for (const synth::HeaderField &f : synth::HEADER_FIELDS) {
        switch (f.kind) {
        case synth::FieldKind::Float: emit(f.name, JsonFloat((h.*f.floats)[c])); break;
        case synth::FieldKind::Offset: emit(f.name, std::to_string((h.*f.offsets)[c])); break;
        // Waveforms are emitted as their plain byte number, like other byte fields.
        case synth::FieldKind::Byte:
        case synth::FieldKind::Waveform: emit(f.name, std::to_string((h.*f.bytes)[c])); break;
        }
    }
}

// Seconds at 44100 frames each, to two decimals: 66150 frames give "1.50". Even the largest 64-bit
// count has only 15 digits before the point, so the buffer is large enough.
std::string Seconds(std::uint64_t frames) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", double(frames) / 44100.0);
    return buf;
}

// Collects the whole object in one string and prints it with a single call at the end.
void PrintJson(const ImageSummary &s) {
    std::string o = "{";
    // The value is inserted as it stands, so callers must pass finished JSON: text goes through
    // JsonString first, numbers do not. A length above 1 means a member already follows the
    // opening brace and a comma is due.
    auto member = [&](const std::string &key, const std::string &value) {
        if (o.size() > 1) o += ",";
        o += "\n  " + JsonString(key) + ": " + value;
    };
    // Keeps "absent" apart from zero: a loop at tick 0 prints 0, no loop prints null.
    auto optional = [](const auto &v) { return v ? std::to_string(*v) : std::string("null"); };
    member("format", JsonString(ImageFormatName(s.format)));
    member("image_bytes", std::to_string(s.imageBytes));
    std::string used = "[";
    for (int c : s.UsedChannels()) used += (used.size() > 1 ? ", " : "") + std::to_string(c);
    member("used_channels", used + "]");
    member("stream_entries", std::to_string(s.streamEntries));
    // Unused channels keep their place in this list, so the position of a number is its channel.
    std::string perChannel = "[";
    for (const ChannelSummary &ch : s.channels)
        perChannel += (perChannel.size() > 1 ? ", " : "") + std::to_string(ch.entries);
    member("channel_entries", perChannel + "]");
    member("tempo", optional(s.tempo));
    member("frames_per_tick", std::to_string(s.framesPerTick));
    member("last_tick", std::to_string(s.lastTick));
    member("loop_tick", optional(s.loopTick));
    member("first_pass_frames", std::to_string(s.firstPassFrames));
    member("pass_frames", std::to_string(s.passFrames));
    member("first_pass_seconds", Seconds(s.firstPassFrames));
    member("pass_seconds", Seconds(s.passFrames));
    member("trailer_offset", optional(s.trailerOffset));
    // null stands both for no trailer and for one that could not be read; a trailer_offset that is
    // not null marks the second case.
    if (s.trailer)
        member("trailer", "{\"title\": " + JsonString(s.trailer->title) + ", \"author\": " +
                              JsonString(s.trailer->author) + ", \"comment\": " + JsonString(s.trailer->comment) + "}");
    else
        member("trailer", "null");
    // JSON keys must be strings, so the event codes are quoted. Codes that never occur are left
    // out, and a reader has to take a missing key as 0.
    std::string counts = "{";
    for (int code = 0; code < 256; ++code) {
        if (s.eventCounts[std::size_t(code)] == 0) continue;
        counts += (counts.size() > 1 ? ", " : "") + JsonString(std::to_string(code)) + ": " +
                  std::to_string(s.eventCounts[std::size_t(code)]);
    }
    member("event_counts", counts + "}");
    std::string channels = "[";
    // Unlike PrintText, this lists the header fields of unused channels too and marks them with
    // "used": false.
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        std::string ch = "{\"channel\": " + std::to_string(c) +
                         ", \"used\": " + (s.channels[std::size_t(c)].used ? "true" : "false");
        ForEachHeaderField(s.header, c, [&](const char *name, const std::string &value) {
            ch += ", " + JsonString(name) + ": " + value;
        });
        channels += (c ? ",\n    " : "\n    ") + ch + "}";
    }
    member("channels", channels + "\n  ]");
    auto list = [](const std::vector<std::string> &texts) {
        std::string l = "[";
        for (const std::string &t : texts) l += (l.size() > 1 ? ", " : "") + JsonString(t);
        return l + "]";
    };
    // The problems, which decide the exit status, appear under the key "warnings"; the hints have
    // their own list.
    member("warnings", list(s.problems));
    member("hints", list(s.hints));
    // Members start with a newline and carry no trailing comma, so the closing brace can follow
    // directly, whichever member came last.
    std::printf("%s\n}\n", o.c_str());
}

void PrintText(const std::string &name, const ImageSummary &s) {
    // The temporary std::string gives printf zero-terminated text and lives until the statement
    // ends.
    std::printf("%s: %s image, %u bytes\n", name.c_str(), std::string(ImageFormatName(s.format)).c_str(), s.imageBytes);
    std::printf("used channels:");
    for (int c : s.UsedChannels()) std::printf(" %d", c);
    std::printf("\nstream entries: %u\n", s.streamEntries);
    if (s.tempo) std::printf("tempo: %u (%u frames per tick)\n", *s.tempo, s.framesPerTick);
    else std::printf("tempo: none in tick 0\n");
    // The 64-bit type may be unsigned long on some platforms, while %llu needs exactly unsigned
    // long long; hence the casts here and below.
    std::printf("last tick: %llu\n", static_cast<unsigned long long>(s.lastTick));
    if (s.loopTick) std::printf("loop tick: %llu\n", static_cast<unsigned long long>(*s.loopTick));
    else std::printf("loop tick: none\n");
    std::printf("first pass: %llu frames (%s s)\n", static_cast<unsigned long long>(s.firstPassFrames),
                Seconds(s.firstPassFrames).c_str());
    std::printf("later passes: %llu frames (%s s)\n", static_cast<unsigned long long>(s.passFrames),
                Seconds(s.passFrames).c_str());
    if (s.trailer)
        std::printf("title: %s\nauthor: %s\ncomment: %s\n", s.trailer->title.c_str(), s.trailer->author.c_str(),
                    s.trailer->comment.c_str());
    else if (s.trailerOffset)
        std::printf("trailer: unreadable\n");
    std::printf("\nevents:\n");
    for (int code = 0; code < 256; ++code) {
        const std::uint32_t n = s.eventCounts[std::size_t(code)];
        if (n == 0) continue;
        // A code without a name in this format gets a label by range: below 128 it is a note, from
        // 128 up it does nothing.
        std::string label = std::string(EventName(std::uint8_t(code), s.format));
        if (label.empty()) label = code < 128 ? "note" : "no action";
        std::printf("  %3d %-20s %u\n", code, label.c_str(), n);
    }
    for (int c : s.UsedChannels()) {
        std::printf("\nchannel %d: %u entries\n", c, s.channels[std::size_t(c)].entries);
        ForEachHeaderField(s.header, c, [](const char *field, const std::string &value) {
            std::printf("  %-21s %s\n", field, value.c_str());
        });
    }
}

}  // namespace

int InfoCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--format"}, {"--json"}, 1, 1});
    if (a.help) {
        std::fputs(kInfoHelp, stdout);
        return 0;
    }
    const trackfile::Program *program = FindProgramSource(a.positional[0]);
    std::optional<ImageFormat> format;
    if (const auto formatName = a.Value("--format")) {
        format = ParseImageFormat(*formatName);
        if (!format) UsageError("unknown format '" + *formatName + "'");
    } else if (program) {
        format = program->format;
    } else {
        UsageError("info needs --format");
    }
    const Source source = program ? ProgramSource(*program) : LoadImageSource(a.positional[0], *format);
    const ImageSummary summary = SummariseImage(source.image, *format);
    if (a.Flag("--json")) PrintJson(summary);
    else PrintText(source.name, summary);
    FinishStandardOutput();  // before the warnings, which go to stderr
    for (const std::string &w : summary.problems) Warning(source.name, w);
    for (const std::string &h : summary.hints) Warning(source.name, h);
    return summary.problems.empty() ? 0 : EXIT_BAD_INPUT;
}

}  // namespace tunetool
