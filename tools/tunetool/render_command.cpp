// tunetool render: a song image through one engine build into an audio file,
// block by block as a program renders it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "tools/tunetool/audio_output.h"
#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "trackfile/image_summary.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace tunetool {

static const char kRenderHelp[] =
    "usage: tunetool render SOURCE --engine ENGINE (--frames N | --seconds S | --passes P)\n"
    "                       [--block B] (-o OUT.wav|OUT.flac | --raw OUT.f32)\n"
    "                       [--no-fade] [--stop-after K] [--force]\n"
    "\n"
    "Renders the song image SOURCE with one engine build, exactly as a program\n"
    "would: SynthInit, the noise seed 0x12345678, then blocks of B frames.\n"
    "SOURCE may be a program name, tune1 to tune6: its image, engine, block and\n"
    "start fade, so the file holds exactly what the program plays.\n"
    "\n"
    "An image that breaks a rule of its format is refused with its first\n"
    "problem: a stream offset outside the image, a stream without EV_END,\n"
    "EV_TEMPO 0, no EV_TEMPO in tick 0, a broken trailer, or the marks of\n"
    "another format. tunetool info lists every problem.\n"
    "\n"
    "  --engine ENGINE   compact-rev1, compact-rev1-tune6, compact-rev2 or extended;\n"
    "                    with -reference after it, that build's reference engine,\n"
    "                    the plain definition of its sound (the same samples)\n"
    "                    (a program name brings its own)\n"
    "  --frames N        render N frames (44,100 per second)\n"
    "  --seconds S       render S seconds\n"
    "  --passes P        the first pass through the song and P-1 loop passes\n"
    "  --block B         frames per engine call (default 4096 compact, 2048 extended)\n"
    "  -o OUT            .wav (32-bit float, the exact samples; RF64 past 4 GiB)\n"
    "                    or .flac (24-bit)\n"
    "  --raw OUT         interleaved little-endian float32, left then right\n"
    "  --no-fade         extended: start playing at once, without the fade-in block\n"
    "                    (by default the first block fades in, as the programs do)\n"
    "  --stop-after K    extended: ask to stop before block K, render that faded\n"
    "                    block and end there\n"
    "  --force           render an image that breaks a rule anyway: the engines\n"
    "                    play any bytes without harm, though not as a song\n"
    "OUT may be - for standard output; pipes and devices are written in place,\n"
    "a link's target is replaced, and OUT may not be SOURCE.\n";

namespace {

// A bar on standard error, shown only when that is a terminal, so that a redirected log collects
// no carriage returns.
class Progress {
public:
    explicit Progress(std::uint64_t total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    // Takes the running total, not the size of the last block. A total of 0 returns before the
    // division. Redrawing only when the whole percent changes limits the bar to about a hundred
    // writes, however small the blocks are.
    void Update(std::uint64_t done) {
        if (!shown_ || total_ == 0) return;
        // Rounds down: 4096 of 44100 frames is 9 percent, and 9 * 40 / 100 fills 3 of the 40
        // places. 100 therefore appears only once done reaches total.
        const int percent = int(done * 100 / total_);
        if (percent == last_) return;
        last_ = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        // The precision in %.*s cuts the row of marks to the filled part and %*s pads an empty
        // text to the rest, so the closing bracket stays in place.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", percent);
        if (done == total_) std::fputc('\n', stderr);
    }

private:
    std::uint64_t total_;
    bool shown_;
    // Matches no percentage, so the first Update draws even at 0 percent.
    int last_ = -1;
};

}  // namespace

int RenderCommand(const std::vector<std::string> &args) {
    const OptionSpec spec{{"--engine", "--frames", "--seconds", "--passes", "--block", "-o", "--raw", "--stop-after"},
                          {"--no-fade", "--force"},
                          1,
                          1};
    const ParsedArgs a = ParseArgs(args, spec);
    if (a.help) {
        std::fputs(kRenderHelp, stdout);
        return 0;
    }
    const trackfile::Program *program = FindProgramSource(a.positional[0]);
    std::optional<Engine> engine = EngineOption(a);
    if (engine) {
        if (program && *engine != program->engine)
            UsageError(a.positional[0] + " plays on the " + std::string(EngineName(program->engine)) +
                       " engine, not " + std::string(EngineName(*engine)));
    } else if (program) {
        engine = program->engine;
    } else {
        UsageError("render needs --engine");
    }
    const int counts = int(a.Has("--frames")) + int(a.Has("--seconds")) + int(a.Has("--passes"));
    if (counts > 1) UsageError("give only one of --frames, --seconds and --passes");
    if (counts == 0 && !a.Has("--stop-after")) UsageError("render needs --frames, --seconds or --passes");
    if (a.Has("-o") == a.Has("--raw")) UsageError("render needs exactly one of -o and --raw");
    const bool extended = *engine == Engine::Extended;
    if (!extended && (a.Flag("--no-fade") || a.Has("--stop-after")))
        UsageError("--no-fade and --stop-after apply to the extended engine only");

    const std::int32_t block = a.Has("--block")  ? std::int32_t(a.Integer("--block", 1, 1 << 20))
                               : program         ? program->framesPerBuffer
                                                 : BufferFramesOf(*engine);
    // The block before which the host asks to stop; -1: never.
    const std::int64_t stopAfter = a.Has("--stop-after") ? a.Integer("--stop-after", 0, std::int64_t(1) << 40) : -1;
    const std::string outPath = a.Has("-o") ? *a.Value("-o") : *a.Value("--raw");
    const AudioFormat outFormat = a.Has("-o") ? AudioFormatForPath(outPath) : AudioFormat::Raw;

    std::uint64_t frames = UINT64_MAX;
    if (a.Has("--frames")) frames = std::uint64_t(a.Integer("--frames", 0, std::int64_t(1) << 40));
    if (a.Has("--seconds")) frames = std::uint64_t(std::llround(a.Number("--seconds", 0, 1e7) * 44100.0));
    const std::uint64_t passes = a.Has("--passes") ? std::uint64_t(a.Integer("--passes", 0, 1 << 20)) : 0;

    if (!program) RefuseOutputOverInput(outPath, {a.positional[0]});
    const Source source = program ? ProgramSource(*program) : LoadImageSource(a.positional[0], FormatOf(*engine));
    const ImageSummary summary = a.Flag("--force") ? SummariseImage(source.image, FormatOf(*engine))
                                                   : RequireValidImage(source, FormatOf(*engine));
    if (a.Has("--passes")) {
        if (passes > 0 && summary.firstPassFrames == 0)
            InputError(source.name, "has no tempo in tick 0, so a pass has no length");
        frames = summary.FramesForPasses(passes);
    }
    if (stopAfter >= 0) frames = std::min(frames, std::uint64_t(stopAfter + 1) * std::uint64_t(block));

    std::unique_ptr<EngineSession> session = StartEngine(*engine, source.image, EngineFormOption(a));
    if (!session) throw ToolError(EXIT_USAGE, "the " + std::string(EngineName(*engine)) + " engine is not built in");
    if (extended) {
        const bool fade = !a.Flag("--no-fade") && (!program || program->startsWithFade);
        session->RequestPlay(fade ? synth::StartFade::In : synth::StartFade::None);
    }

    AudioOutput out(outPath, outFormat, WavContainerFor(frames));
    std::vector<synth::StereoFrame> buffer(static_cast<std::size_t>(block));
    Progress progress(frames);
    std::uint64_t done = 0;
    for (std::int64_t index = 0; done < frames; ++index) {
        if (index == stopAfter) session->RequestStop();
        const std::int32_t n = std::int32_t(std::min<std::uint64_t>(std::uint64_t(block), frames - done));
        session->Render(buffer.data(), n);
        out.Write(buffer.data(), std::size_t(n));
        done += std::uint64_t(n);
        progress.Update(done);
    }
    out.Commit();
    if (outPath != "-") std::fprintf(stderr, "%s: %llu frames\n", outPath.c_str(), static_cast<unsigned long long>(done));
    return 0;
}

}  // namespace tunetool
