// tunetool play: a song text or image on the default sound device, through
// the programs' own wave-out layer and ring of four buffers, with a live line
// of pass, tick and time, until Ctrl-C.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "player/player.h"
#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "trackfile/image_summary.h"
#include "trackfile/song_text.h"
#include "tools/tunetool/song_watch.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace tunetool {

static const char kPlayHelp[] =
    "usage: tunetool play SOURCE [--engine ENGINE] [--watch]\n"
    "\n"
    "Plays SOURCE on the default sound device until Ctrl-C, which fades the\n"
    "sound out and stops cleanly. SOURCE is a song text (NAME.song), a program\n"
    "name (tune1 to tune6) or an image file (which needs --engine). A song\n"
    "text plays on the engine of its format unless --engine says otherwise\n"
    "(compact-rev1-tune6 for a compact1 text). An image that breaks a rule of its\n"
    "format is refused with its first problem (tunetool info names them all).\n"
    "\n"
    "  --watch   (a song text) each time the text is saved, build it again and\n"
    "            go on with the new song from the tick the old one had reached.\n"
    "            A text that does not build, or builds an image that breaks a\n"
    "            rule, shows its error on the live line and the old song plays on.\n";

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
// stop is asked for fades out and is the last. A rebuilt song waiting in
// `incoming` takes over in the next buffer, which crosses from the old song
// to the new one.
struct PlayState {
    std::unique_ptr<EngineSession> engine;
    ImageSummary summary;
    bool extended = false;
    bool stopping = false;
    bool lastRendered = false;
    std::uint64_t rendered = 0;  // frames of the current song
    std::unique_ptr<EngineSession> incoming;
    ImageSummary incomingSummary;
    std::uint64_t incomingFrame = 0;
};

// Old to new over one buffer; no frame of it is all the old song or all the
// new one.
void CrossFade(synth::StereoFrame *frames, const synth::StereoFrame *next, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const float in = float(i + 1) / float(count + 1);
        frames[i].left = frames[i].left * (1.0f - in) + next[i].left * in;
        frames[i].right = frames[i].right * (1.0f - in) + next[i].right * in;
    }
}

void SynthRender(PlayState *p, synth::StereoFrame *frames, std::int32_t count) {
    if (p->stopping && p->extended) p->engine->RequestStop();  // this block fades out
    p->engine->Render(frames, count);
    p->rendered += std::uint64_t(count);
    if (p->incoming && !p->stopping) {
        static synth::StereoFrame next[player::COMPACT_BUFFER_FRAMES];
        p->incoming->Render(next, std::min(count, player::COMPACT_BUFFER_FRAMES));
        CrossFade(frames, next, std::min(count, player::COMPACT_BUFFER_FRAMES));
        p->engine = std::move(p->incoming);
        p->summary = p->incomingSummary;
        p->rendered = p->incomingFrame + std::uint64_t(count);
    }
    if (p->stopping && !p->extended) FadeOut(frames, count);
    p->lastRendered = p->stopping;
}

// The song text behind a --watch: its last stamp, the rebuild on its way in,
// and the error of the last save that did not build.
struct Watch {
    std::string path;
    Engine engine{};
    EngineForm form = EngineForm::Renderer;
    std::int32_t block = 0;
    std::optional<FileStamp> stamp;
    std::chrono::steady_clock::time_point nextLook{};
    std::unique_ptr<CatchUp> catchUp;
    ImageSummary catchUpSummary;
    std::string error;
    std::string news;  // what the live line should say once
};

// Looks at the text a few times a second; a new save is built at once, and
// its engine brought to the old song's tick between the old one's buffers.
void LookAtText(Watch *w, PlayState *p) {
    if (w->catchUp && !p->incoming) {
        // A fifth of a compact buffer's time at most, so the ring stays fed.
        if (w->catchUp->Step(p->rendered, std::chrono::milliseconds(20))) {
            p->incoming = w->catchUp->Take(&p->incomingFrame);
            p->incomingSummary = w->catchUpSummary;
            w->catchUp.reset();
            w->news = "rebuilt; playing on from tick " + std::to_string(p->incomingFrame / std::max<std::uint32_t>(p->incomingSummary.framesPerTick, 1));
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < w->nextLook) return;
    w->nextLook = now + std::chrono::milliseconds(250);
    const std::optional<FileStamp> stamp = StampOf(w->path);
    if (!stamp || stamp == w->stamp) return;
    w->stamp = stamp;
    try {
        const SongText song = CompileSongFile(w->path);
        if (song.format != FormatOf(w->engine))
            InputError(w->path, "is now a " + std::string(ImageFormatName(song.format)) + " song; the " +
                                    std::string(EngineName(w->engine)) + " engine plays on until play starts again");
        const std::vector<std::uint8_t> image = BuildImage(w->path, song);
        const ImageSummary summary = SummariseImage(image, song.format);
        if (!summary.problems.empty()) InputError(w->path, summary.problems.front());
        w->error.clear();
        w->catchUp.reset();  // an older rebuild still on its way gives way
        const std::uint64_t start = SameTickFrame(p->summary, p->rendered, summary);
        w->catchUp = std::make_unique<CatchUp>(w->engine, w->form, image, start, w->block, p->rendered);
        w->catchUpSummary = summary;
    } catch (const ToolError &e) {
        w->error = e.what();
    }
}

// The drain policy of the programs, driven by the player's pump, until the
// last buffer has played; a line of pass, tick and time on a terminal (on
// which a --watch also shows its news and errors; elsewhere they are lines).
template <std::int32_t Frames>
void Play(PlayState *p, const Source &source, Watch *watch) {
    player::RingOpen(player::RingFrames, Frames);
    player::RingIndex = 0;
    if (player::Device == nullptr) InputError(source.name, "no sound device could be opened");
    const bool showLine = isatty(STDERR_FILENO) != 0;
    std::string shownError;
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
        if (watch && !p->stopping) {
            LookAtText(watch, p);
            if (!watch->news.empty()) {
                std::fprintf(stderr, "%s%s: %s\n", showLine ? "\r\x1b[K" : "", watch->path.c_str(), watch->news.c_str());
                watch->news.clear();
            }
            if (!showLine && watch->error != shownError && !watch->error.empty())
                std::fprintf(stderr, "tunetool play: %s\n", watch->error.c_str());
            shownError = watch->error;
        }
        if (showLine) {
            std::uint64_t pass, tick;
            Position(p->summary, p->rendered, &pass, &tick);
            const std::uint64_t seconds = p->rendered / 44100;
            std::fprintf(stderr, "\r%s  pass %llu  tick %llu  %llu:%02llu ", source.name.c_str(),
                         static_cast<unsigned long long>(pass), static_cast<unsigned long long>(tick),
                         static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
            if (!shownError.empty()) std::fprintf(stderr, " %s", shownError.c_str());
            std::fputs("\x1b[K", stderr);
        }
        player::WaveOutSleep(player::POLL_MILLISECONDS);
    }
    if (showLine) std::fputc('\n', stderr);
}

}  // namespace

int PlayCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--engine"}, {"--watch"}, 1, 1});
    if (a.help) {
        std::fputs(kPlayHelp, stdout);
        return 0;
    }
    const std::string &name = a.positional[0];
    std::optional<Engine> engine = EngineOption(a);
    const std::optional<FileStamp> textStamp = StampOf(name);  // before the build reads it
    const PlaySource p = ResolvePlaySource(name, engine, EngineFormOption(a));
    if (a.Flag("--watch") && !p.isText) UsageError("--watch needs a song text (NAME.song)");
    const Source &source = p.source;
    const std::int32_t block = p.block;
    const bool extended = p.engine == Engine::Extended;

    const ImageSummary summary = RequireValidImage(source, FormatOf(p.engine));
    PlayState state;
    state.engine = StartEngine(p.engine, source.image, p.form);
    if (!state.engine) throw ToolError(EXIT_USAGE, "the " + std::string(EngineName(p.engine)) + " engine is not built in");
    state.engine->RequestPlay(p.fadeIn ? synth::StartFade::In : synth::StartFade::None);
    state.summary = summary;
    state.extended = extended;
    std::unique_ptr<Watch> watch;
    if (a.Flag("--watch")) {
        watch = std::make_unique<Watch>();
        watch->path = name;
        watch->engine = p.engine;
        watch->form = p.form;
        watch->block = block;
        watch->stamp = textStamp;
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (block == player::EXTENDED_BUFFER_FRAMES) Play<player::EXTENDED_BUFFER_FRAMES>(&state, source, watch.get());
    else Play<player::COMPACT_BUFFER_FRAMES>(&state, source, watch.get());
    return 0;
}

}  // namespace tunetool
