#include "tools/tunetool/source.h"

#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "trackfile/programs.h"

namespace tunetool {

const trackfile::Program *FindProgramSource(const std::string &source) { return trackfile::FindProgram(source); }

Source ProgramSource(const trackfile::Program &program) {
    // Copied, so the Source owns its bytes just as one read from a file does.
    const std::uint8_t *bytes = program.image->bytes;
    return Source{program.name, std::vector<std::uint8_t>(bytes, bytes + program.image->length)};
}

Source LoadImageSource(const std::string &path, ImageFormat format) {
    Source source{path, ReadFileBytes(path)};
    const std::size_t size = source.image.size();
    const std::string what =
        std::string(format == ImageFormat::Extended ? "an " : "a ") + std::string(ImageFormatName(format)) + " image";
    if (size == 0) InputError(path, "empty file, not " + what);
    if (size < HeaderSize(format))
        InputError(path, "truncated header: " + std::to_string(size) + " bytes, " + what + " needs at least " +
                             std::to_string(HeaderSize(format)));
    if (size > MaxImageSize(format))
        InputError(path, "too large: " + std::to_string(size) + " bytes, " + what + " holds at most " +
                             std::to_string(MaxImageSize(format)));
    return source;
}

ImageSummary RequireValidImage(const Source &source, ImageFormat format) {
    ImageSummary summary = SummariseImage(source.image, format);
    // SummariseImage lists header and format problems ahead of stream ones, so a short header is
    // named before a bad stream.
    if (!summary.problems.empty()) InputError(source.name, summary.problems.front());
    if (!summary.hints.empty()) Warning(source.name, summary.hints.front());
    return summary;
}

namespace {
constexpr std::string_view kReferenceSuffix = "-reference";

bool NamesReference(std::string_view name) {
    return name.size() > kReferenceSuffix.size() && name.ends_with(kReferenceSuffix);
}
}  // namespace

std::optional<Engine> EngineOption(const ParsedArgs &args) {
    const auto name = args.Value("--engine");
    if (!name) return std::nullopt;
    std::string_view build = *name;
    if (NamesReference(build)) build.remove_suffix(kReferenceSuffix.size());
    const std::optional<Engine> engine = ParseEngine(build);
    if (!engine) UsageError("unknown engine '" + *name + "'");
    return engine;
}

EngineForm EngineFormOption(const ParsedArgs &args) {
    const auto name = args.Value("--engine");
    return name && NamesReference(*name) ? EngineForm::Reference : EngineForm::Renderer;
}

PlaySource ResolvePlaySource(const std::string &name, std::optional<Engine> engine, EngineForm form) {
    PlaySource p;
    p.form = form;
    p.program = FindProgramSource(name);
    p.isText = !p.program && name.size() > 5 && name.compare(name.size() - 5, 5, ".song") == 0;
    if (p.program) {
        if (engine && *engine != p.program->engine)
            UsageError(name + " plays on the " + std::string(EngineName(p.program->engine)) + " engine, not " +
                       std::string(EngineName(*engine)));
        p.engine = p.program->engine;
        p.source = ProgramSource(*p.program);
        p.block = p.program->framesPerBuffer;
        p.fadeIn = p.program->startsWithFade;
        return p;
    }
    if (p.isText) {
        const SongText song = CompileSongFile(name);
        p.engine = engine.value_or(EngineFor(song.format));
        if (FormatOf(p.engine) != song.format)
            UsageError(name + " is a " + std::string(ImageFormatName(song.format)) + " song, not for the " +
                       std::string(EngineName(p.engine)) + " engine");
        p.source = Source{name, BuildImage(name, song)};
    } else {
        if (!engine) UsageError("an image file needs --engine");
        p.engine = *engine;
        p.source = LoadImageSource(name, FormatOf(p.engine));
    }
    p.block = BufferFramesOf(p.engine);
    p.fadeIn = p.engine == Engine::Extended;
    return p;
}

}  // namespace tunetool
