// What a command's SOURCE names: a song image file, checked against the
// format it is read as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tunetool/engine_session.h"
#include "trackfile/image_summary.h"
#include "trackfile/song_image.h"

namespace trackfile {
struct Program;
}

namespace tunetool {

struct ParsedArgs;

struct Source {
    std::string name;
    std::vector<std::uint8_t> image;
};

// A program name (tune1 to tune6) stands for that program's image, engine,
// block and start fade; anything else is a file. A file of such a name is
// reached as ./tune3.
const trackfile::Program *FindProgramSource(const std::string &source);
Source ProgramSource(const trackfile::Program &program);

// Reads the file and refuses what no engine of the format can hold: an empty
// file, a header cut short, an image longer than the song area.
Source LoadImageSource(const std::string &path, ImageFormat format);

// The image's summary, or an input error naming the source and the first
// rule of the format that the image breaks. A sign that the image was made
// for another format is a warning line, and the image is taken as it is.
ImageSummary RequireValidImage(const Source &source, ImageFormat format);

// The engine --engine names, if given; an unknown name is a usage error.
std::optional<Engine> EngineOption(const ParsedArgs &args);
// The form --engine names: the reference where the name ends in "-reference".
EngineForm EngineFormOption(const ParsedArgs &args);

// A SOURCE that plays, as render would give it: a program with its own
// engine, block and start fade; a song text, built at once, on the engine of
// its format; or an image file read in the format of `engine`, which it then
// needs. A program or text on an engine it is not for is a usage error.
struct PlaySource {
    Source source;
    Engine engine{};
    EngineForm form = EngineForm::Renderer;
    const trackfile::Program *program = nullptr;
    bool isText = false;
    std::int32_t block = 0;  // frames rendered at a time
    bool fadeIn = false;     // the first block fades in (the extended engine's start)
};
PlaySource ResolvePlaySource(const std::string &name, std::optional<Engine> engine,
                             EngineForm form = EngineForm::Renderer);

}  // namespace tunetool
