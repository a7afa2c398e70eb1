// songc SONG IMAGE: the song compiler of the build. It shares every line of
// `tunetool build` but links nothing of the programs' images, since the build
// runs it to make them.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "trackfile/song_text.h"

// Exits with 2 for wrong usage, 1 when reading, compiling or writing fails, and 0 once IMAGE is in
// place.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: songc SONG IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "songc: %s: cannot read\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const trackfile::SongText song = trackfile::ParseSongText(text);
        const auto image = trackfile::EncodeImage(song.song, song.format);
        // Checked before anything is opened for writing, so an oversized song leaves an existing
        // IMAGE as it was.
        if (image.size() > trackfile::MaxImageSize(song.format)) {
            std::fprintf(stderr, "songc: %s: the image would be larger than the song area\n", argv[1]);
            return 1;
        }
        // Written beside IMAGE and renamed over it at the end, so a failed write leaves no partial
        // image under the final name.
        const std::string temporary = std::string(argv[2]) + ".partial";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
            // Output is buffered, so a full disk may show only at the flush.
            if (!out.flush()) {
                std::fprintf(stderr, "songc: %s: cannot write\n", argv[2]);
                std::remove(temporary.c_str());
                return 1;
            }
        }
        // The stream was closed at the end of the block above, so the rename moves a complete
        // file.
        if (std::rename(temporary.c_str(), argv[2]) != 0) {
            std::fprintf(stderr, "songc: %s: cannot write\n", argv[2]);
            return 1;
        }
    } catch (const trackfile::SongTextError &e) {
        std::fprintf(stderr, "%s:%d:%d: %s\n", argv[1], e.line, e.column, e.what());
        return 1;
    }
    return 0;
}
