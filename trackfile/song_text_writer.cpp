// The song text's writer: a song description as a text that the parser turns
// back into the same description.
#include <cstdio>
#include <cstring>
#include <string>

#include "synth/codes.h"
#include "trackfile/event_names.h"
#include "synth/header_fields.h"
#include "trackfile/note_names.h"
#include "trackfile/song_text_internal.h"

namespace trackfile {

using namespace song_text;

namespace {

// The argument is written even when it is 0. A code from 128 up with no name in this format goes
// out as event N, which the parser accepts for any byte.
std::string EventText(const Event &e, ImageFormat format) {
    std::string text;
    const std::string_view name = EventName(e.code, format);
    if (e.code < 128) text = NoteName(e.code);
    else if (!name.empty()) text = name;
    else text.append("event ").append(std::to_string(e.code));
    text.append(" ").append(std::to_string(e.argument));
    return text;
}

bool ChannelHeaderIsZero(const synth::SongHeader &h, int c) {
    for (const HeaderField &f : HEADER_FIELDS) {
        if (f.kind == FieldKind::Offset) continue;
        if (f.kind == FieldKind::Float) {
            const float v = (h.*f.floats)[c];
            std::uint32_t u;
            // Compares the bits and not the value, so -0.0 counts as nonzero and its channel is
            // written out rather than skipped.
            std::memcpy(&u, &v, sizeof u);
            if (u != 0) return false;
        } else if ((h.*f.bytes)[c] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string WriteSongText(const SongText &text) {
    const SongDescription &song = text.song;
    std::string out = "# A song text; tunetool build turns it into a song image.\n";
    out += "song-text " + std::to_string(TEXT_VERSION) + "\n";
    out += "format " + std::string(ImageFormatName(text.format)) + "\n";
    // An unset trailer writes nothing, while a set one writes all three texts, even empty ones, so
    // that reading back makes it exist again.
    if (HasTrailer(text.format) && song.trailer) {
        out += "title " + Quote(song.trailer->title) + "\n";
        out += "author " + Quote(song.trailer->author) + "\n";
        out += "comment " + Quote(song.trailer->comment) + "\n";
    }
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        const auto &stream = song.streams[c];
        if (stream.empty() && ChannelHeaderIsZero(song.header, c)) continue;
        out += "\nchannel " + std::to_string(c) + "\n";
        for (const HeaderField &f : HEADER_FIELDS) {
            if (f.kind == FieldKind::Offset) continue;
            std::string value;
            if (f.kind == FieldKind::Float) {
                value = FloatText((song.header.*f.floats)[c]);
            } else {
                const std::uint8_t b = (song.header.*f.bytes)[c];
                char buf[8];
                std::snprintf(buf, sizeof buf, f.kind == FieldKind::Byte && std::strcmp(f.name, "route") == 0 ? "0x%02X" : "%u", b);
                // The number is the fallback for a waveform without a usable name: the resonant
                // one is named only in the extended format, because the parser refuses the name in
                // the others.
                value = f.kind == FieldKind::Waveform && b < synth::WAVEFORM_COUNT && (b != synth::WAVE_RESONANT || text.format == ImageFormat::Extended)
                            ? WAVE_NAMES[b]
                            : buf;
            }
            out += "  " + std::string(f.name) + " " + value + "\n";
        }
        if (!stream.empty()) out += "  # " + std::to_string(stream.size()) + " entries\n";
        std::uint32_t carried = 0;  // ticks of pure waits folded into the next entry's wait
        for (std::size_t i = 0; i < stream.size(); ++i) {
            const Event &e = stream[i];
            const bool bridge = e.delta == 255 && e.code == 255 && e.argument == 0;
            // A bridging wait folds into the next entry's wait when that entry
            // has a delta of its own: building the text bridges it the same way.
            if (bridge && i + 1 < stream.size() && stream[i + 1].delta > 0) {
                carried += 255;
                continue;
            }
            // A bridge followed by an entry with delta 45 is written as wait 300, which the parser
            // splits into 255 and 45 again. The count is then cleared so that the wait is not
            // added to later entries.
            const std::uint32_t wait = carried + e.delta;
            carried = 0;
            out += "  ";
            if (wait > 0) out += "wait " + std::to_string(wait) + "; ";
            out += EventText(e, text.format) + "\n";
        }
        out += "end\n";
    }
    return out;
}

}  // namespace trackfile
