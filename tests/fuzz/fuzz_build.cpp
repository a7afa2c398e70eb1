// Any text as a song text: it either builds or names a mistake with a place
// inside the text; what builds writes back as a text that builds the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trackfile/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    trackfile::SongText song;
    try {
        song = trackfile::ParseSongText(text);
    } catch (const trackfile::SongTextError &e) {
        if (e.line < 1 || e.column < 1) std::abort();
        return 0;
    }
    // Streams too long for an image are the tool's to refuse; keep the check cheap.
    std::size_t entries = 0;
    for (const auto &s : song.song.streams) entries += s.size();
    if (entries > 100000) return 0;
    const auto image = trackfile::EncodeImage(song.song, song.format);
    const auto again = trackfile::ParseSongText(trackfile::WriteSongText(song));
    if (trackfile::EncodeImage(again.song, again.format) != image) std::abort();
    return 0;
}
