// tunetool play: a song text or image on the default sound device, through
// the programs' own wave-out layer and ring of four buffers, with a live line
// of pass, tick and time, until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "player/ring.h"
#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "tools/tunetool/image_summary.h"
#include "tools/tunetool/song_text.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace tunetool {

static const char kPlayHelp[] =
    "usage: tunetool play SOURCE [--engine ENGINE]\n"
    "\n"
    "Plays SOURCE on the default sound device until Ctrl-C, which fades the\n"
    "sound out and stops cleanly. SOURCE is a song text (NAME.song), a program\n"
    "name (tune1 to tune6) or an image file (which needs --engine). A song\n"
    "text plays on the engine of its format unless --engine says otherwise\n"
    "(compact1-tune6 for a compact1 text). An image that breaks a rule of its\n"
    "format is refused with its first problem (tunetool info names them all).\n";

namespace {

volatile std::sig_atomic_t stopRequests = 0;

void OnInterrupt(int) {
    stopRequests = stopRequests + 1;
    if (stopRequests > 1) _exit(130);  // a second Ctrl-C does not wait for the fade
}

EngineKind EngineForFormat(ImageFormat format) {
    switch (format) {
    case ImageFormat::Compact1: return EngineKind::Compact1;
    case ImageFormat::Compact2: return EngineKind::Compact2;
    case ImageFormat::Extended: return EngineKind::Extended;
    }
    return EngineKind::Compact1;
}

// Where a frame lies in the song: its pass (from 1) and its tick.
void Position(const ImageSummary &s, std::uint64_t frame, std::uint64_t *pass, std::uint64_t *tick) {
    if (s.framesPerTick == 0 || s.passFrames == 0 || frame < s.firstPassFrames) {
        *pass = 1;
        *tick = s.framesPerTick ? frame / s.framesPerTick : 0;
        return;
    }
    const std::uint64_t later = frame - s.firstPassFrames;
    *pass = 2 + later / s.passFrames;
    *tick = s.loopTick.value_or(0) + (later % s.passFrames) / s.framesPerTick;
}

// The compact engines have no fade of their own: the last buffer falls to
// silence over its length so the stop does not click.
void FadeOut(synth::StereoFrame *frames, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const float gain = float(count - 1 - i) / float(count);
        frames[i].left *= gain;
        frames[i].right *= gain;
    }
}

}  // namespace

int PlayCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--engine"}, {}, 1, 1});
    if (a.help) {
        std::fputs(kPlayHelp, stdout);
        return 0;
    }
    const std::string &name = a.positional[0];
    std::optional<EngineKind> engine;
    if (const auto e = a.Value("--engine")) {
        engine = ParseEngineKind(*e);
        if (!engine) UsageError("unknown engine '" + *e + "'");
    }
    Source source;
    std::int32_t block = 0;
    bool fadeIn = false;
    const trackfile::Program *program = FindProgramSource(name);
    if (program) {
        if (engine && *engine != ProgramEngine(*program)) UsageError(name + " plays on its own engine");
        engine = ProgramEngine(*program);
        source = ProgramSource(*program);
        block = program->framesPerBuffer;
        fadeIn = program->startsWithFade;
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".song") == 0) {
        const SongText song = CompileSongFile(name);
        if (!engine) engine = EngineForFormat(song.format);
        if (FormatOf(*engine) != song.format)
            UsageError(name + " is a " + std::string(ImageFormatName(song.format)) + " song, not for the " +
                       std::string(EngineKindName(*engine)) + " engine");
        const auto image = BuildImage(name, song);
        source = Source{name, image};
    } else {
        if (!engine) UsageError("an image file needs --engine");
        source = LoadImageSource(name, FormatOf(*engine));
    }
    if (block == 0) block = DefaultBlockFrames(*engine);
    if (*engine == EngineKind::Extended) fadeIn = true;
    const bool extended = *engine == EngineKind::Extended;

    const ImageSummary summary = RequireValidImage(source, FormatOf(*engine));
    std::unique_ptr<EngineSession> session = StartEngine(*engine, source.image);
    if (extended) {
        session->SetPlaying(fadeIn ? 0 : 1);
        session->SetPlayRequest(1);
    }

    player::RingOpen(player::RingFrames, block);
    player::RingIndex = 0;
    if (player::Device == nullptr) InputError(name, "no sound device could be opened");

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const bool showLine = isatty(STDERR_FILENO) != 0;
    std::uint64_t rendered = 0;
    bool lastQueued = false;
    for (;;) {
        while (!lastQueued && player::RingTestNext() == player::RingTest::Ready) {
            const bool stopping = stopRequests > 0;
            if (stopping && extended) session->SetPlayRequest(0);  // this block fades out
            synth::StereoFrame *buffer = player::RingClaimNext();
            session->Render(buffer, block);
            if (stopping && !extended) FadeOut(buffer, block);
            player::RingQueueNext();
            rendered += std::uint64_t(block);
            lastQueued = stopping;
        }
        if (lastQueued) {
            bool allDone = true;
            for (player::WaveHeader &h : player::Headers) allDone = allDone && (player::HeaderFlags(&h) & player::HEADER_DONE);
            if (allDone) break;
        }
        if (showLine) {
            std::uint64_t pass, tick;
            Position(summary, rendered, &pass, &tick);
            const std::uint64_t seconds = rendered / 44100;
            std::fprintf(stderr, "\r%s  pass %llu  tick %llu  %llu:%02llu ", source.name.c_str(),
                         static_cast<unsigned long long>(pass), static_cast<unsigned long long>(tick),
                         static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
        }
        player::WaveOutSleep(player::POLL_MILLISECONDS);
    }
    if (showLine) std::fputc('\n', stderr);
    return 0;
}

}  // namespace tunetool
