// tunetool play: a song text or image on the default sound device, through
// the programs' own wave-out layer and ring of four buffers, with a live line
// of pass, tick and time, until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "player/player.h"
#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "trackfile/image_summary.h"
#include "trackfile/song_text.h"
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
    "(compact-rev1-tune6 for a compact1 text). An image that breaks a rule of its\n"
    "format is refused with its first problem (tunetool info names them all).\n";

namespace {

volatile std::sig_atomic_t stopRequests = 0;

void OnInterrupt(int) {
    stopRequests = stopRequests + 1;
    if (stopRequests > 1) _exit(130);  // a second Ctrl-C does not wait for the fade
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

// What play hands the player's own pump in place of an engine state: the
// engine, and the stop that Ctrl-C asked for. The buffer rendered once the
// stop is asked for fades out and is the last.
struct PlayState {
    EngineSession *engine;
    bool extended;
    bool stopping;
    bool lastRendered;
    std::uint64_t rendered;
};

void SynthRender(PlayState *p, synth::StereoFrame *frames, std::int32_t count) {
    if (p->stopping && p->extended) p->engine->RequestStop();  // this block fades out
    p->engine->Render(frames, count);
    if (p->stopping && !p->extended) FadeOut(frames, count);
    p->rendered += std::uint64_t(count);
    p->lastRendered = p->stopping;
}

// The drain policy of the programs, driven by the player's pump, until the
// last buffer has played; a line of pass, tick and time on a terminal.
template <std::int32_t Frames>
void Play(PlayState *p, const Source &source, const ImageSummary &summary) {
    player::RingOpen(player::RingFrames, Frames);
    player::RingIndex = 0;
    if (player::Device == nullptr) InputError(source.name, "no sound device could be opened");
    const bool showLine = isatty(STDERR_FILENO) != 0;
    for (;;) {
        for (;;) {
            p->stopping = stopRequests > 0;
            if (p->lastRendered || !player::PlayerPump<Frames>(p)) break;
        }
        if (p->lastRendered) {
            bool allDone = true;
            for (player::WaveHeader &h : player::Headers) allDone = allDone && (player::HeaderFlags(&h) & player::HEADER_DONE);
            if (allDone) break;
        }
        if (showLine) {
            std::uint64_t pass, tick;
            Position(summary, p->rendered, &pass, &tick);
            const std::uint64_t seconds = p->rendered / 44100;
            std::fprintf(stderr, "\r%s  pass %llu  tick %llu  %llu:%02llu ", source.name.c_str(),
                         static_cast<unsigned long long>(pass), static_cast<unsigned long long>(tick),
                         static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
        }
        player::WaveOutSleep(player::POLL_MILLISECONDS);
    }
    if (showLine) std::fputc('\n', stderr);
}

}  // namespace

int PlayCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--engine"}, {}, 1, 1});
    if (a.help) {
        std::fputs(kPlayHelp, stdout);
        return 0;
    }
    const std::string &name = a.positional[0];
    std::optional<Engine> engine;
    if (const auto e = a.Value("--engine")) {
        engine = ParseEngine(*e);
        if (!engine) UsageError("unknown engine '" + *e + "'");
    }
    Source source;
    std::int32_t block = 0;
    bool fadeIn = false;
    const trackfile::Program *program = FindProgramSource(name);
    if (program) {
        if (engine && *engine != program->engine) UsageError(name + " plays on its own engine");
        engine = program->engine;
        source = ProgramSource(*program);
        block = program->framesPerBuffer;
        fadeIn = program->startsWithFade;
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".song") == 0) {
        const SongText song = CompileSongFile(name);
        if (!engine) engine = EngineFor(song.format);
        if (FormatOf(*engine) != song.format)
            UsageError(name + " is a " + std::string(ImageFormatName(song.format)) + " song, not for the " +
                       std::string(EngineName(*engine)) + " engine");
        const auto image = BuildImage(name, song);
        source = Source{name, image};
    } else {
        if (!engine) UsageError("an image file needs --engine");
        source = LoadImageSource(name, FormatOf(*engine));
    }
    if (block == 0) block = BufferFramesOf(*engine);
    if (*engine == Engine::Extended) fadeIn = true;
    const bool extended = *engine == Engine::Extended;

    const ImageSummary summary = RequireValidImage(source, FormatOf(*engine));
    std::unique_ptr<EngineSession> session = StartEngine(*engine, source.image);
    session->RequestPlay(fadeIn ? synth::StartFade::In : synth::StartFade::None);

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    PlayState state{session.get(), extended, false, false, 0};
    if (block == player::EXTENDED_BUFFER_FRAMES) Play<player::EXTENDED_BUFFER_FRAMES>(&state, source, summary);
    else Play<player::COMPACT_BUFFER_FRAMES>(&state, source, summary);
    return 0;
}

}  // namespace tunetool
