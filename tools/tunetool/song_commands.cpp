// tunetool build and dump: song text to image and back.
#include <cstdio>

#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "trackfile/song_text.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace tunetool {

static const char kBuildHelp[] =
    "usage: tunetool build SONG -o IMAGE\n"
    "\n"
    "Compiles the song text SONG (see docs/song-format.md) into a song image of\n"
    "the format the text names. IMAGE may be - for standard output. A song with\n"
    "a mistake writes nothing and names the place: SONG:LINE:COLUMN: problem.\n";

static const char kDumpHelp[] =
    "usage: tunetool dump SOURCE --format compact1|compact2|extended [-o SONG]\n"
    "       tunetool dump tune1..tune6 [-o SONG]\n"
    "\n"
    "Writes the song image SOURCE as a song text that builds back to the same\n"
    "image, byte for byte (to standard output without -o). An image that\n"
    "breaks a rule of its format (tunetool info names them all) or whose\n"
    "streams do not lie in the conventional arrangement is refused.\n";

// Parses a song file and turns a SongTextError into a ToolError that starts with path, line and
// column. The file is read outside the try block, so a read error passes through unchanged.
SongText CompileSongFile(const std::string &path) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    try {
        return ParseSongText(std::string(bytes.begin(), bytes.end()));
    } catch (const SongTextError &e) {
        throw ToolError(EXIT_BAD_INPUT,
                        path + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what());
    }
}

// The limit is checked on the finished image, which includes the trailer, so long title, author or
// comment texts count towards it as well as the streams. The path serves only the error message.
std::vector<std::uint8_t> BuildImage(const std::string &path, const SongText &song) {
    std::vector<std::uint8_t> image = EncodeImage(song.song, song.format);
    if (image.size() > MaxImageSize(song.format))
        InputError(path, "the image would be " + std::to_string(image.size()) + " bytes, more than the " +
                             std::to_string(MaxImageSize(song.format)) + " a " +
                             std::string(ImageFormatName(song.format)) + " song area holds");
    return image;
}

int BuildCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"-o"}, {}, 1, 1});
    if (a.help) {
        std::fputs(kBuildHelp, stdout);
        return 0;
    }
    if (!a.Has("-o")) UsageError("build needs -o IMAGE");
    const std::string &path = a.positional[0];
    RefuseOutputOverInput(*a.Value("-o"), {path});
    const std::vector<std::uint8_t> image = BuildImage(path, CompileSongFile(path));
    WriteFileAtomically(*a.Value("-o"), std::string(image.begin(), image.end()));
    return 0;
}

int DumpCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--format", "-o"}, {}, 1, 1});
    if (a.help) {
        std::fputs(kDumpHelp, stdout);
        return 0;
    }
    const trackfile::Program *program = FindProgramSource(a.positional[0]);
    std::optional<ImageFormat> format;
    if (const auto name = a.Value("--format")) {
        format = ParseImageFormat(*name);
        if (!format) UsageError("unknown format '" + *name + "'");
    } else if (program) {
        format = program->format;
    } else {
        UsageError("dump needs --format");
    }
    const std::string output = a.Value("-o").value_or("-");
    if (!program) RefuseOutputOverInput(output, {a.positional[0]});
    const Source source = program ? ProgramSource(*program) : LoadImageSource(a.positional[0], *format);
    RequireValidImage(source, *format);
    std::string problem;
    const auto song = DecodeImage(source.image, *format, &problem);
    if (!song) InputError(source.name, "cannot be written as a song text: " + problem);
    WriteFileAtomically(output, WriteSongText(SongText{*format, *song}));
    return 0;
}

}  // namespace tunetool
