// tunetool as a user runs it: exit statuses, one-line errors, no partial
// files, and renders that hold exactly the engine's samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "synth/compact/rev1.h"
#include "synth/engine_start.h"
#include "tests/fpu_scope.h"
#include "tools/tunetool/audio_output.h"
#include "tests/song_fixture.h"
#include "trackfile/image_summary.h"
#include "tools/tunetool/song_watch.h"
#include "tools/tunetool/source.h"
#include "trackfile/programs.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Tunetool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tunetool-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(mkdir(Out("").c_str(), 0755), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // Where the commands under test write, so that anything left is seen.
    std::string Out(const std::string &name) const { return dir_ + "/out/" + name; }

    std::string Write(const std::string &name, const std::vector<std::uint8_t> &bytes) const {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          std::streamsize(bytes.size()));
        return Path(name);
    }

    // The sound device is SDL's disk driver writing into out/, so a play that
    // gets as far as the device leaves a file there; the timeout keeps a play
    // that should have been refused from running for ever.
    // stdoutTo: where standard output goes ("-" then reads back nothing),
    // with ">>" before it to append.
    ToolRun Tool(const std::string &args, const std::string &stdoutTo = "") const {
        const std::string out = Path("stdout"), err = Path("stderr");
        const std::string redirect = stdoutTo.empty() ? ">'" + out + "'"
                                     : stdoutTo.rfind(">>", 0) == 0 ? ">>'" + stdoutTo.substr(2) + "'"
                                                                    : ">'" + stdoutTo + "'";
        std::remove(out.c_str());
        const std::string command = "timeout 60 env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + Out("device.raw") +
                                    "' " + TUNETOOL + " " + args + " " + redirect + " 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    // Files in out/, temporary ones included.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        FILE *ls = popen(("ls -A '" + Out("") + "'").c_str(), "r");
        char line[512];
        while (fgets(line, sizeof line, ls)) {
            std::string n(line);
            n.pop_back();
            names.push_back(n);
        }
        pclose(ls);
        return names;
    }

    std::string dir_;
};

std::vector<std::uint8_t> LoopSong() {
    auto song = fixture::PlainSong();
    song.header.attackStep[0] = 0.05f;
    song.streams[0] = {{0, synth::EV_TEMPO, 125}, {0, synth::EV_TEMPO, 255}, {2, synth::EV_LOOP, 0},
                       {0, 50, 64},                {3, 55, 64},                {2, synth::EV_END, 0}};
    song.streams[3] = {{2, synth::EV_LOOP, 0}, {1, 40, 32}, {4, synth::EV_END, 0}};
    song.trailer = trackfile::Trailer{"Title", "tunes", "a comment"};
    return fixture::Image(song, trackfile::ImageFormat::Compact1);
}

// A one-channel image of these entries.
std::vector<std::uint8_t> OneChannel(std::vector<trackfile::Event> entries, trackfile::ImageFormat format) {
    auto song = fixture::PlainSong();
    song.streams[0] = std::move(entries);
    return fixture::Image(song, format);
}

std::vector<std::uint8_t> ProgramImage(const char *name) {
    return tunetool::ProgramSource(*trackfile::FindProgram(name)).image;
}

// Every way a file can be bad, through every command that reads it: one line
// on stderr naming the file and the problem, the exit status, and nothing
// left in the output directory.
TEST_F(Tunetool, BadInputFailsWithOneLineAndNoOutput) {
    using trackfile::ImageFormat;
    const std::string image = Write("good.img", LoopSong());
    const std::string empty = Write("empty.img", {});
    const std::string shortImage = Write("short.img", std::vector<std::uint8_t>(835, 0));
    const std::string huge = Write("huge.img", std::vector<std::uint8_t>(2097988 + 1, 0));
    const std::string huge2 = Write("huge2.img", std::vector<std::uint8_t>(2097984 + 1, 0));
    // Channel 3's argument stream one byte past the end of the image.
    auto outsideBytes = LoopSong();
    const auto size = std::int32_t(outsideBytes.size());
    std::memcpy(outsideBytes.data() + offsetof(synth::SongHeader, argumentStreamOffset) + 3 * 4, &size, 4);
    const std::string outside = Write("outside.img", outsideBytes);
    const std::string noEnd =
        Write("noend.img", OneChannel({{0, synth::EV_TEMPO, 125}, {1, 40, 64}}, ImageFormat::Compact2));
    const std::string tempo0 = Write(
        "tempo0.img",
        OneChannel({{0, synth::EV_TEMPO, 125}, {3, synth::EV_TEMPO, 0}, {1, synth::EV_END, 0}}, ImageFormat::Compact1));
    const std::string noTempo = Write(
        "notempo.img", OneChannel({{1, synth::EV_TEMPO, 125}, {1, 40, 64}, {1, synth::EV_END, 0}}, ImageFormat::Extended));
    const std::string tune4 = Write("tune4.img", ProgramImage("tune4"));
    const std::string badSong = Path("bad.song");
    std::ofstream(badSong) << "song-text 2\nformat compact1\nchannel 0\n  EV_TEMPO 125\n  C-5 999\nend\n";
    const std::string goodSong = Path("good.song");
    std::ofstream(goodSong) << "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  C-5 64\n  EV_END\nend\n";
    const std::string endlessSong = Path("endless.song");
    std::ofstream(endlessSong) << "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  C-5 64\nend\n";
    // A text from before the version line, which would build an octave low.
    const std::string olderSong = Path("older.song");
    std::ofstream(olderSong) << "# older\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  A-3 64\n  EV_END\nend\n";
    // An unused channel with an event stream offset: no engine reads it, but
    // the conventional layout has 0 there.
    auto oddBytes = LoopSong();
    oddBytes[offsetof(synth::SongHeader, eventStreamOffset) + 7 * 4] = 5;
    const std::string odd = Write("odd.img", oddBytes);
    const std::string wav = " --frames 10 -o " + Out("o.wav");
    const struct {
        std::string args;
        int status;
        std::string file;     // the file the line names
        std::string problem;  // and the words that tell the problem
    } cases[] = {
        // Files that no engine of the format can hold.
        {"render " + Path("missing.img") + " --engine compact-rev1" + wav, 1, "missing.img", "No such file"},
        {"info " + Path("missing.img") + " --format compact1", 1, "missing.img", "No such file"},
        {"measure " + Path("missing.img") + " --engine compact-rev1", 1, "missing.img", "No such file"},
        {"render " + empty + " --engine compact-rev1" + wav, 1, "empty.img", "empty file"},
        {"dump " + empty + " --format extended -o " + Out("o.song"), 1, "empty.img", "empty file"},
        {"render " + shortImage + " --engine compact-rev1" + wav, 1, "short.img", "truncated header: 835 bytes"},
        {"render " + huge + " --engine compact-rev1" + wav, 1, "huge.img", "too large"},
        {"info " + huge + " --format extended", 1, "huge.img", "too large"},
        {"render " + huge2 + " --engine compact-rev2" + wav, 1, "huge2.img", "too large: 2097985 bytes"},
        // Images that break a rule of their format.
        {"render " + outside + " --engine compact-rev1" + wav, 1, "outside.img",
         "channel 3: stream offset " + std::to_string(size) + " lies outside the image"},
        {"info " + outside + " --format compact1", 1, "outside.img", "channel 3: stream offset"},
        {"render " + noEnd + " --engine compact-rev2" + wav, 1, "noend.img", "channel 0: stream runs to the end of the image without EV_END"},
        {"play " + noEnd + " --engine compact-rev2", 1, "noend.img", "without EV_END"},
        {"measure " + noEnd + " --engine compact-rev2", 1, "noend.img", "without EV_END"},
        {"render " + tempo0 + " --engine compact-rev1-tune6" + wav, 1, "tempo0.img", "channel 0: EV_TEMPO 0 at tick 3"},
        {"dump " + tempo0 + " --format compact1 -o " + Out("o.song"), 1, "tempo0.img", "EV_TEMPO 0"},
        {"render " + noTempo + " --engine extended" + wav, 1, "notempo.img", "no EV_TEMPO in tick 0"},
        {"info " + noTempo + " --format extended --json", 1, "notempo.img", "no EV_TEMPO in tick 0"},
        // Images read as the wrong format, where that breaks a rule: no trailer.
        {"render " + tune4 + " --engine compact-rev1" + wav, 1, "tune4.img", "looks like a compact2 image"},
        {"info " + tune4 + " --format extended", 1, "tune4.img", "looks like a compact2 image"},
        {"dump " + tune4 + " --format compact1 -o " + Out("o.song"), 1, "tune4.img", "looks like a compact2 image"},
        {"play " + tune4 + " --engine compact-rev1", 1, "tune4.img", "looks like a compact2 image"},
        // Outputs that cannot be written.
        {"render " + image + " --engine compact-rev1 --frames 10 -o /nonexistent-dir/o.wav", 1, "/nonexistent-dir/o.wav", ""},
        {"render " + image + " --engine compact-rev1 --frames 10 --raw " + Out(""), 1, Out(""), "is a directory"},
        {"render " + image + " --engine compact-rev1 --frames 100000 --raw /dev/full", 1, "/dev/full", "No space"},
        {"dump " + image + " --format compact1 -o /nonexistent-dir/o.song", 1, "/nonexistent-dir/o.song", ""},
        {"build " + goodSong + " -o /nonexistent-dir/o.img", 1, "/nonexistent-dir/o.img", ""},
        // Song texts with mistakes, and one that builds an image without EV_END.
        {"build " + badSong + " -o " + Out("o.img"), 1, "bad.song:5:7", "999"},
        {"play " + badSong, 1, "bad.song:5:7", "999"},
        {"build " + olderSong + " -o " + Out("o.img"), 1, "older.song:2:1", "must begin with 'song-text 2'"},
        {"play " + olderSong, 1, "older.song:2:1", "A-3 = 440 Hz"},
        {"build " + Path("missing.song") + " -o " + Out("o.img"), 1, "missing.song", "No such file"},
        {"play " + endlessSong, 1, "endless.song", "without EV_END"},
        {"dump " + odd + " --format compact1 -o " + Out("o.song"), 1, "odd.img", "cannot be written as a song text"},
        // Usage errors.
        {"render " + image + " --engine compact9" + wav, 2, "", "compact9"},
        {"render " + image + " --frames 10 -o " + Out("o.wav"), 2, "", "--engine"},
        {"render " + image + " --engine compact-rev1 -o " + Out("o.wav"), 2, "", "--frames"},
        {"render " + image + " --engine compact-rev1 --frames 10", 2, "", "-o"},
        {"render " + noEnd + " --engine compact-rev1 --frames x -o " + Out("o.wav"), 2, "", "--frames"},
        {"render " + image + " --engine compact-rev1 --frames 10 -o " + Out("o.mp3"), 2, "", "o.mp3"},
        {"render " + image + " --engine compact-rev1 --frames 10 --no-fade -o " + Out("o.wav"), 2, "", "extended"},
        {"render tune4 --engine compact-rev1" + wav, 2, "", "compact-rev2 engine, not compact-rev1"},
        {"play tune4 --watch", 2, "", "--watch needs a song text"},
        {"play " + tune4 + " --engine compact-rev2 --watch", 2, "", "--watch needs a song text"},
        {"measure tune3 --engine extended", 2, "", "compact-rev1 engine, not extended"},
        {"info " + image, 2, "", "--format"},
        {"measure " + image, 2, "", "--engine"},
        {"measure " + image + " --engine compact-rev1 --passes 0", 2, "", "--passes needs a whole number from 1"},
        {"info " + image + " --format compact3", 2, "", "compact3"},
        {"info " + image + " --format compact1 --bogus", 2, "", "--bogus"},
        {"frobnicate", 2, "", "frobnicate"},
        {"build " + badSong, 2, "", "-o"},
        {"dump " + image + " -o " + Out("o.song"), 2, "", "--format"},
    };
    for (const auto &c : cases) {
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        const std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(line.find(c.file + (c.file.empty() ? "" : ":")), std::string::npos) << c.args << "\n" << line;
        EXPECT_NE(line.find(c.problem), std::string::npos) << c.args << "\n" << line;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.args;
        std::system(("rm -rf '" + Out("") + "' && mkdir '" + Out("") + "'").c_str());  // one failure, one report
    }
}

// Outputs that would destroy an input or leave something behind: refused,
// or failed, with one line naming the output, the inputs as they were and no
// temporary file in either folder.
TEST_F(Tunetool, OutputsLoseNothing) {
    const std::string song = Out("x.song");
    std::ofstream(song) << "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  C-5 64\n  EV_END\nend\n";
    const std::string image = Out("x.img");
    ASSERT_EQ(Tool("build " + song + " -o " + image).status, 0);
    ASSERT_EQ(symlink("x.song", Out("song-link").c_str()), 0);
    ASSERT_EQ(symlink("x.img", Out("image-link.f32").c_str()), 0);
    ASSERT_EQ(link(image.c_str(), Out("hard.img").c_str()), 0);
    const std::string songText = Slurp(song), imageBytes = Slurp(image);
    const std::string render = "render " + image + " --engine compact-rev2 --frames 5000 ";
    const struct {
        std::string args;
        std::string stdoutTo;  // as Tool takes it
        int status;
        std::string line;  // what the one line on stderr says
    } cases[] = {
        {"build " + song + " -o " + song, "", 1, song + ": is the input " + song},
        {"build " + song + " -o " + Out("song-link"), "", 1, Out("song-link") + ": is the input"},
        {"build " + song + " -o " + dir_ + "/out/../out/x.song", "", 1, "/out/../out/x.song: is the input"},
        {"dump " + image + " --format compact2 -o " + image, "", 1, image + ": is the input " + image},
        {"dump " + image + " --format compact2 -o " + Out("hard.img"), "", 1, "hard.img: is the input"},
        {"dump " + image + " --format compact2", ">>" + image, 1, "standard output: is the input " + image},
        {render + "--raw " + Out("image-link.f32"), "", 1, "image-link.f32: is the input"},
        // What a command prints that cannot be written.
        {"info " + image + " --format compact2", "/dev/full", 1, "standard output: No space left on device"},
        {"info " + image + " --format compact2 --json", "/dev/full", 1, "standard output: No space left on device"},
        {"measure " + image + " --engine compact-rev2", "/dev/full", 1, "standard output: No space left on device"},
        {"dump " + image + " --format compact2", "/dev/full", 1, "standard output: No space left on device"},
        {render + "-o -", "/dev/full", 1, "standard output: No space left on device"},
        {render + "--raw -", "/dev/full", 1, "standard output: No space left on device"},
        {render + "-o /dev/full", "", 1, "/dev/full: No space left on device"},
        {"build " + song + " -o /dev/full", "", 1, "/dev/full: No space left on device"},
    };
    for (const auto &c : cases) {
        const ToolRun r = Tool(c.args, c.stdoutTo);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(Slurp(song), songText) << c.args;
        EXPECT_EQ(Slurp(image), imageBytes) << c.args;
        const std::vector<std::string> all{"hard.img", "image-link.f32", "song-link", "x.img", "x.song"};
        EXPECT_EQ(Leftovers(), all) << c.args;
    }
}

// A link is followed and its target replaced, the link left as it was; a
// device or a pipe is written in place.
TEST_F(Tunetool, LinksDevicesAndPipesAreWrittenThrough) {
    const std::string song = Path("x.song");
    std::ofstream(song) << "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  C-5 64\n  EV_END\nend\n";
    ASSERT_EQ(Tool("build " + song + " -o " + Path("x.img")).status, 0);
    const std::string imageBytes = Slurp(Path("x.img"));
    ASSERT_EQ(mkdir(Out("target").c_str(), 0755), 0);
    std::ofstream(Out("target/old.img")) << "old";
    ASSERT_EQ(symlink("target/old.img", Out("link.img").c_str()), 0);
    ASSERT_EQ(symlink("target/new.img", Out("dangling.img").c_str()), 0);

    for (const char *name : {"link.img", "dangling.img"}) {
        const ToolRun r = Tool("build " + song + " -o " + Out(name));
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(Out(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is still a link";
        EXPECT_EQ(Slurp(Out(name)), imageBytes) << name;
    }
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"dangling.img", "link.img", "target"}));
    const std::string target = Out("target");
    FILE *ls = popen(("ls -A '" + target + "'").c_str(), "r");
    char line[256];
    std::string names;
    while (fgets(line, sizeof line, ls)) names += line;
    pclose(ls);
    EXPECT_EQ(names, "new.img\nold.img\n") << "no temporary file beside the target";

    for (const std::string &args : {"render " + Path("x.img") + " --engine compact-rev2 --frames 5000 -o /dev/null",
                                    "build " + song + " -o /dev/null", "dump " + Path("x.img") +
                                    " --format compact2 -o /dev/null"}) {
        const ToolRun r = Tool(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    }

    // A FIFO, read by cat into a file outside out/.
    const std::string fifo = Out("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(std::system(("cat '" + fifo + "' > '" + Path("from-fifo.wav") + "' &").c_str()), 0);
    const ToolRun r = Tool("render " + Path("x.img") + " --engine compact-rev2 --frames 5000 -o " + fifo);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 100 && Slurp(Path("from-fifo.wav")).size() < 5000u * 8u; ++i) usleep(20000);
    // Should the render not have opened the FIFO, this lets cat end.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    const std::string wav = Slurp(Path("from-fifo.wav"));
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_GT(wav.size(), 5000u * 8u);
}

// SIGINT, SIGTERM and SIGHUP during a render: the temporary file goes, and
// the exit status is the signal's.
TEST_F(Tunetool, SignalsLeaveNoTemporaryFile) {
    auto temporaryExists = [&] {
        for (const std::string &n : Leftovers())
            if (n.rfind(".tunetool-", 0) == 0) return true;
        return false;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A render far longer than the test, with the signals' default
        // actions whatever the test runner had.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
            std::freopen("/dev/null", "w", stderr);
            execl(TUNETOOL, TUNETOOL, "render", "tune5", "--seconds", "100000", "-o", Out("long.wav").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !temporaryExists(); ++i) usleep(25000);
        EXPECT_TRUE(temporaryExists()) << "the render has begun";
        kill(child, signal);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 400 && done == 0; ++i) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) usleep(25000);
        }
        if (done == 0) {  // ignored the signal: stop it before it fills the disk
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "signal " << signal << " did not end the render";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "signal " << signal;
    }
}

// A write that fails part way through a file (here a file size limit, as a
// full disk would): one line naming the file, exit 1, no temporary file.
TEST_F(Tunetool, WriteErrorsOnAFileLeaveNothing) {
    const std::string song = Path("x.song");
    std::ofstream(song) << "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  C-5 64\n  EV_END\nend\n";
    ASSERT_EQ(Tool("build " + song + " -o " + Path("x.img")).status, 0);
    const struct {
        std::string args;
        std::string file;
        std::string problem;  // libsndfile's FLAC encoder words it its own way
    } cases[] = {
        {"render tune5 --seconds 10 -o " + Out("a.wav"), "a.wav", "File too large"},
        {"render tune5 --seconds 10 -o " + Out("a.flac"), "a.flac", "write failed"},
        {"render tune5 --seconds 10 --raw " + Out("a.f32"), "a.f32", "File too large"},
        {"build " + song + " -o " + Out("a.img"), "a.img", "File too large"},
        {"dump " + Path("x.img") + " --format compact2 -o " + Out("a.song"), "a.song", "File too large"},
    };
    for (const auto &c : cases) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG; the
        // limit holds for every file, so stderr and the status go through a pipe.
        const std::string command = "(trap '' XFSZ; ulimit -f 0; " + std::string(TUNETOOL) + " " + c.args +
                                    " 2>&1; echo \"status $?\") | cat >'" + Path("stderr") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string err = Slurp(Path("stderr"));
        const std::size_t statusAt = err.rfind("status ");
        ASSERT_NE(statusAt, std::string::npos) << err;
        EXPECT_EQ(err.substr(statusAt), "status 1\n") << c.args << "\n" << err;
        err.resize(statusAt);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.args << "\n" << err;
        EXPECT_NE(err.find(Out(c.file) + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.problem), std::string::npos) << err;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.args;
    }
}

// A signal ignored on entry stays ignored, as nohup means it: the render
// finishes and names its file.
TEST_F(Tunetool, IgnoredHangupStaysIgnored) {
    const std::string script = "trap '' HUP; " + std::string(TUNETOOL) + " render tune5 --seconds 600 -o '" +
                               Out("n.wav") + "' 2>/dev/null & p=$!; for i in $(seq 400); do ls -A '" + Out("") +
                               "' | grep -q tunetool- && break; sleep 0.025; done; kill -HUP $p && wait $p";
    EXPECT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"n.wav"});
}

// RIFF sizes are 32 bits: a WAV file whose RIFF size would not fit is RF64.
// libsndfile's float WAV header before the samples is well under the
// kibibyte allowed for it.
TEST(WavContainer, ChosenByTheLengthOfTheRender) {
    using tunetool::WavContainer;
    const std::uint64_t lastRiff = (0xFFFFFFFFull - 1024) / 8;
    const struct {
        std::uint64_t frames;
        WavContainer container;
    } cases[] = {
        {0, WavContainer::Riff},
        {44100ull * 3600, WavContainer::Riff},  // an hour: 1.3 GB
        {lastRiff, WavContainer::Riff},
        {lastRiff + 1, WavContainer::Rf64},
        {0x20000000, WavContainer::Rf64},  // exactly 4 GiB of samples
        {44100ull * 13000, WavContainer::Rf64},
        {std::uint64_t(1) << 40, WavContainer::Rf64},  // the most --frames allows
    };
    for (const auto &c : cases) EXPECT_EQ(tunetool::WavContainerFor(c.frames), c.container) << c.frames;
}

// The RF64 file libsndfile writes holds its sizes in the ds64 chunk and reads
// back as the same samples.
TEST_F(Tunetool, Rf64HoldsItsSizesInTheDs64Chunk) {
    std::vector<synth::StereoFrame> frames(3000);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {float(i) / 4096.0f, -float(i) / 8192.0f};
    for (const auto container : {tunetool::WavContainer::Riff, tunetool::WavContainer::Rf64}) {
        const std::string path = Out("c.wav");
        {
            tunetool::AudioOutput out(path, tunetool::AudioFormat::Wav, container);
            out.Write(frames.data(), frames.size());
            out.Commit();
        }
        const std::string bytes = Slurp(path);
        ASSERT_GT(bytes.size(), 40u);
        if (container == tunetool::WavContainer::Rf64) {
            EXPECT_EQ(bytes.substr(0, 4), "RF64");
            EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\xff')) << "the 32-bit size says: see ds64";
            EXPECT_EQ(bytes.substr(12, 4), "ds64");
            std::uint64_t riffSize = 0, dataSize = 0;
            std::memcpy(&riffSize, bytes.data() + 20, 8);
            std::memcpy(&dataSize, bytes.data() + 28, 8);
            EXPECT_EQ(riffSize, bytes.size() - 8);
            EXPECT_EQ(dataSize, frames.size() * 8);
        } else {
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        }
        SF_INFO info{};
        SNDFILE *in = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(info.frames, sf_count_t(frames.size()));
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK,
                  container == tunetool::WavContainer::Rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        std::vector<synth::StereoFrame> back(frames.size());
        EXPECT_EQ(sf_readf_float(in, &back[0].left, sf_count_t(back.size())), sf_count_t(back.size()));
        sf_close(in);
        EXPECT_EQ(std::memcmp(back.data(), frames.data(), frames.size() * sizeof frames[0]), 0);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"c.wav"});
    }
}

TEST_F(Tunetool, EveryCommandHasHelp) {
    for (const char *command : {"--help", "render --help", "info --help", "build --help", "dump --help", "play --help",
                                "measure --help"}) {
        const ToolRun r = Tool(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("usage: tunetool"), std::string::npos) << command;
    }
}

TEST_F(Tunetool, RenderHoldsTheEnginesExactSamples) {
    const auto bytes = LoopSong();
    const std::string image = Write("song.img", bytes);
    // 5000 frames in blocks of 1000, as raw floats and as WAV.
    ASSERT_EQ(Tool("render " + image + " --engine compact-rev1 --frames 5000 --block 1000 --raw " + Path("a.f32")).status, 0);
    ASSERT_EQ(Tool("render " + image + " --engine compact-rev1 --frames 5000 -o " + Path("a.wav")).status, 0);
    const std::string raw = Slurp(Path("a.f32"));
    ASSERT_EQ(raw.size(), 5000u * 8u);

    std::vector<synth::StereoFrame> expected(5000);
    {
        synth::EngineFpuScope fpu;
        auto state = std::make_unique<compact::rev1::SynthState>();
        synth::EngineStart(state.get(), bytes.data(), std::uint32_t(bytes.size()));
        compact::rev1::SynthRender(state.get(), expected.data(), 5000);
    }
    EXPECT_EQ(std::memcmp(raw.data(), expected.data(), raw.size()), 0);
    const std::string wav = Slurp(Path("a.wav"));
    ASSERT_GT(wav.size(), raw.size());
    EXPECT_TRUE(wav.compare(wav.size() - raw.size(), raw.size(), raw) == 0) << "WAV data is the same float32 samples";

    // Standard output and a pipe are written in place.
    const ToolRun piped = Tool("render " + image + " --engine compact-rev1 --frames 5000 --raw -");
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == raw);
    const ToolRun wavOut = Tool("render " + image + " --engine compact-rev1 --frames 5000 -o -");
    ASSERT_GT(wavOut.out.size(), raw.size());
    EXPECT_TRUE(wavOut.out.compare(wavOut.out.size() - raw.size(), raw.size(), raw) == 0);
}

// --engine NAME-reference renders with that build's reference engine, in
// whatever blocks --block asks for.
TEST_F(Tunetool, ReferenceEngineRendersTheReferenceSamples) {
    const auto bytes = LoopSong();
    const std::string image = Write("song.img", bytes);
    const ToolRun r = Tool("render " + image + " --engine compact-rev1-reference --frames 5000 --block 999 --raw -");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<synth::StereoFrame> expected(5000);
    {
        synth::EngineFpuScope fpu;
        auto state = std::make_unique<compact::rev1::SynthState>();
        synth::EngineStart(state.get(), bytes.data(), std::uint32_t(bytes.size()));
        compact::rev1::reference::SynthRender(state.get(), expected.data(), 5000);
    }
    ASSERT_EQ(r.out.size(), 5000u * 8u);
    EXPECT_EQ(std::memcmp(r.out.data(), expected.data(), r.out.size()), 0);
}

TEST_F(Tunetool, PassesFollowTheLoop) {
    const std::string image = Write("song.img", LoopSong());
    // Tempo 255: 432 frames a tick; T = 7, L = 2: a first pass of 8 ticks, then passes of 6.
    const ToolRun info = Tool("info " + image + " --format compact1 --json");
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char *field : {"\"tempo\": 255", "\"frames_per_tick\": 432", "\"last_tick\": 7", "\"loop_tick\": 2",
                              "\"first_pass_frames\": 3456", "\"pass_frames\": 2592", "\"used_channels\": [0, 3]",
                              "\"stream_entries\": 9", "\"130\": 2", "\"title\": \"Title\"", "\"warnings\": []"})
        EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;
    ASSERT_EQ(Tool("render " + image + " --engine compact-rev1 --passes 3 --raw " + Path("p.f32")).status, 0);
    EXPECT_EQ(Slurp(Path("p.f32")).size(), (3456u + 2u * 2592u) * 8u);
}

// measure as the sound checks will read it: every key, a number in a
// plausible range (or null where a figure may be none), over the two passes
// that tune3's loop gives.
TEST_F(Tunetool, MeasureReportsEveryFigureAsJson) {
    const ToolRun r = Tool("measure tune3 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const struct {
        const char *key;
        double low, high;
        bool mayBeNull;
    } figures[] = {
        {"passes", 2, 2, false},
        {"frames", 1257425 + 1235377, 1257425 + 1235377, false},
        {"seconds", 56.52, 56.53, false},
        {"integrated_lufs", -30, -10, false},
        {"loudness_range_lu", 0, 20, false},
        {"true_peak_dbtp", -20, 0, false},
        {"sample_peak_dbfs", -20, 0, false},
        {"dc_dbfs", -200, -60, false},
        {"dc_left_dbfs", -200, -60, false},
        {"dc_right_dbfs", -200, -60, false},
        {"dc_window_dbfs", -200, -40, false},
        {"dc_window_start_seconds", 0, 56, false},
        {"lr_correlation", -1, 1, false},
        {"below_30hz_percent", 0, 1, false},
        {"tone_above_18khz_dbfs", -120, 0, true},
        {"tone_above_18khz_hz", 18000, 22050, true},
        {"longest_silence_seconds", 0, 2, false},
        {"longest_silence_start_seconds", 0, 56.53, false},
    };
    for (const auto &f : figures) {
        const std::regex member("\"" + std::string(f.key) + "\": (null|-?[0-9]+(\\.[0-9]+)?)[,\n]");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(r.out, match, member)) << f.key << "\n" << r.out;
        if (match[1] == "null") {
            EXPECT_TRUE(f.mayBeNull) << f.key;
            continue;
        }
        const double value = std::stod(match[1]);
        EXPECT_GE(value, f.low) << f.key;
        EXPECT_LE(value, f.high) << f.key;
    }
    EXPECT_NE(r.out.find("\"source\": \"tune3\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"engine\": \"compact-rev1\""), std::string::npos) << r.out;
}

TEST_F(Tunetool, InfoWarnsAboutBrokenRules) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{1, synth::EV_TEMPO, 0}, {1, 40, 64}};  // no tempo in tick 0, tempo 0, no EV_END
    auto bytes = fixture::Image(song, trackfile::ImageFormat::Compact2);
    synth::SongHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    h.deltaStreamOffset[5] = 100000;  // outside the image
    h.eventStreamOffset[5] = h.argumentStreamOffset[5] = 100000;
    std::memcpy(bytes.data(), &h, sizeof h);
    const ToolRun r = Tool("info " + Write("bad.img", bytes) + " --format compact2");
    EXPECT_EQ(r.status, 1) << "an image that breaks a rule fails the check";
    EXPECT_NE(r.out.find("used channels: 0 5"), std::string::npos) << "the whole report still\n" << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    for (const char *warning : {"no EV_TEMPO in tick 0", "EV_TEMPO 0", "without EV_END", "channel 5: stream offset"})
        EXPECT_NE(r.err.find(warning), std::string::npos) << warning << "\n" << r.err;
}

// A compact image whose streams use codes 148 to 172 with any delta is a
// valid one: the compact engines pass over those codes. Every command takes
// it with one warning line, and dump writes it so that build gives back the
// same bytes. So does a compact1 image read as compact2 (a trailer no stream
// reads).
TEST_F(Tunetool, AnotherFormatsSignsAreAWarningOnly) {
    const std::vector<std::uint8_t> bytes = OneChannel(
        {{0, synth::EV_TEMPO, 125}, {3, synth::EV_SELF_MOD, 7}, {0, 40, 64}, {2, synth::EV_CALLBACK, 200},
         {1, synth::EV_END, 0}},
        trackfile::ImageFormat::Compact1);
    const std::string image = Write("codes.img", bytes);
    const std::string tune3 = Write("tune3.img", ProgramImage("tune3"));
    const struct {
        std::string args;
        std::string says;
        std::string output;
    } cases[] = {
        {"render " + image + " --engine compact-rev1 --frames 5000 --raw " + Out("a.f32"), "looks like an extended image",
         "a.f32"},
        {"render " + image + " --engine compact-rev1-tune6 --frames 5000 -o " + Out("b.wav"), "extended image", "b.wav"},
        {"render " + tune3 + " --engine compact-rev2 --frames 5000 --raw " + Out("c.f32"), "looks like a compact1 or",
         "c.f32"},
        {"dump " + image + " --format compact1 -o " + Out("a.song"), "looks like an extended image", "a.song"},
        {"info " + image + " --format compact1", "channel 0, tick 3: event code 148 (and 1 more", ""},
    };
    for (const auto &c : cases) {
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        const std::size_t warning = r.err.find(": warning: ");
        ASSERT_NE(warning, std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find(": warning: ", warning + 1), std::string::npos) << c.args << ": one warning\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(Slurp(Out(c.output)).empty()) << c.args << ": the output is written";
        }
    }
    ASSERT_EQ(Tool("build " + Out("a.song") + " -o " + Out("again.img")).status, 0);
    EXPECT_TRUE(Slurp(Out("again.img")) == Slurp(image)) << Slurp(Out("a.song"));
    const ToolRun json = Tool("info " + image + " --format compact1 --json");
    EXPECT_NE(json.out.find("\"warnings\": []"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"hints\": [\"channel 0, tick 3"), std::string::npos) << json.out;
}

TEST_F(Tunetool, ForceRendersAnImageThatBreaksARule) {
    const std::string image = Write("noend.img", OneChannel({{0, synth::EV_TEMPO, 125}, {1, 40, 64}},
                                                            trackfile::ImageFormat::Compact2));
    const std::string args = "render " + image + " --engine compact-rev2 --frames 5000 --raw " + Out("f.f32");
    EXPECT_EQ(Tool(args).status, 1);
    const ToolRun forced = Tool(args + " --force");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Slurp(Out("f.f32")).size(), 5000u * 8u);
}

// The checks must never refuse an image that its format's engine plays as
// meant: the programs' images (which give no hint of another format either),
// and random songs that keep every rule, with every code and any delta.
TEST(ImageRules, ValidImagesAreAccepted) {
    using trackfile::ImageFormat;
    for (const trackfile::Program &program : trackfile::PROGRAMS) {
        const auto s = trackfile::SummariseImage(tunetool::ProgramSource(program).image,
                                                program.format);
        EXPECT_EQ(s.problems, std::vector<std::string>{}) << program.name;
        EXPECT_EQ(s.hints, std::vector<std::string>{}) << program.name;
    }

    std::mt19937 random(20261216);
    for (const ImageFormat format : {ImageFormat::Compact1, ImageFormat::Compact2, ImageFormat::Extended}) {
        for (int round = 0; round < 300; ++round) {
            trackfile::SongDescription song;
            auto *header = reinterpret_cast<std::uint8_t *>(&song.header);
            for (std::size_t i = 0; i < sizeof song.header; ++i) header[i] = std::uint8_t(random());
            bool tempoSet = false;
            for (auto &stream : song.streams) {
                if (random() % 3 == 0) continue;
                if (!tempoSet) stream.push_back({0, synth::EV_TEMPO, std::uint8_t(1 + random() % 255)});
                tempoSet = true;
                for (int n = int(random() % 80); n > 0; --n) {
                    trackfile::Event e{std::uint8_t(random() % 4 ? random() % 4 : random()), std::uint8_t(random()),
                                      std::uint8_t(random())};
                    if (e.code == synth::EV_END) e.code = 255;
                    if (e.code == synth::EV_TEMPO && e.argument == 0) e.argument = 1;
                    stream.push_back(e);
                }
                stream.push_back({std::uint8_t(random()), synth::EV_END, std::uint8_t(random())});
            }
            if (!tempoSet) song.streams[0] = {{0, synth::EV_TEMPO, 125}, {0, synth::EV_END, 0}};
            if (trackfile::HasTrailer(format)) {
                song.trailer.emplace();
                for (std::string *text : {&song.trailer->title, &song.trailer->author, &song.trailer->comment})
                    for (int n = int(random() % 20); n > 0; --n) text->push_back(char(random()));
            }
            const auto s = trackfile::SummariseImage(trackfile::EncodeImage(song, format), format);
            EXPECT_EQ(s.problems, std::vector<std::string>{}) << trackfile::ImageFormatName(format) << " " << round;
        }
    }

    // A compact2 image whose first stream bytes, 0x400 at byte 832, also
    // point to what reads as a trailer with three empty texts ending exactly
    // at the image's end: the bytes belong to a stream, so it is no trailer.
    std::vector<trackfile::Event> entries(68, trackfile::Event{0, 40, 0});
    entries[0] = {0, synth::EV_TEMPO, 125};
    entries[1].delta = 4;
    entries.back().code = synth::EV_END;
    const auto lookalike = OneChannel(entries, ImageFormat::Compact2);
    ASSERT_EQ(lookalike.size(), 1036u);
    ASSERT_EQ(trackfile::ReadInt32(lookalike, 832), 1024);
    const auto s = trackfile::SummariseImage(lookalike, ImageFormat::Compact2);
    EXPECT_EQ(s.problems, std::vector<std::string>{});
    EXPECT_EQ(s.hints, std::vector<std::string>{});
}

// Each program's image read as another format is taken for what it is: a
// broken trailer is a broken rule, and refused; bytes that only another
// format has a use for are a hint, and the image is still valid. (A compact1
// image is also a well-formed extended one, so that reading passes.)
TEST(ImageRules, ProgramsReadAsAnotherFormat) {
    using trackfile::ImageFormat;
    const char *extended = "looks like an extended image";
    const char *withTrailer = "looks like a compact1 or extended image";
    const char *compact2 = "looks like a compact2 image";
    const struct {
        const char *program;
        ImageFormat readAs;
        const char *says;
        bool refused;
    } cases[] = {
        {"tune1", ImageFormat::Compact1, extended, false},   {"tune1", ImageFormat::Compact2, extended, false},
        {"tune2", ImageFormat::Compact1, extended, false},   {"tune2", ImageFormat::Compact2, extended, false},
        {"tune3", ImageFormat::Compact2, withTrailer, false}, {"tune6", ImageFormat::Compact2, withTrailer, false},
        {"tune4", ImageFormat::Compact1, compact2, true},    {"tune4", ImageFormat::Extended, compact2, true},
        {"tune5", ImageFormat::Compact1, compact2, true},    {"tune5", ImageFormat::Extended, compact2, true},
    };
    for (const auto &c : cases) {
        const auto s = trackfile::SummariseImage(ProgramImage(c.program), c.readAs);
        const std::vector<std::string> &says = c.refused ? s.problems : s.hints;
        SCOPED_TRACE(std::string(c.program) + " as " + std::string(trackfile::ImageFormatName(c.readAs)));
        EXPECT_EQ(s.problems.empty(), !c.refused);
        ASSERT_FALSE(says.empty());
        EXPECT_NE(says[0].find(c.says), std::string::npos) << says[0];
    }
}

// Where a rebuilt song takes up: the same tick, whatever the tempos, counted
// from the loop in later passes, and the start once past the new song's end.
TEST(SongWatch, RebuildTakesUpAtTheSameTick) {
    trackfile::ImageSummary looped;  // 100 frames a tick, ticks 0-99, loop at 40
    looped.framesPerTick = 100;
    looped.firstPassFrames = 10000;
    looped.passFrames = 6000;
    looped.loopTick = 40;
    trackfile::ImageSummary slower = looped;  // 150 frames a tick
    slower.framesPerTick = 150;
    slower.firstPassFrames = 15000;
    slower.passFrames = 9000;
    trackfile::ImageSummary shorter = looped;  // ticks 0-49
    shorter.firstPassFrames = 5000;
    shorter.passFrames = 1000;
    const struct {
        const trackfile::ImageSummary *from;
        std::uint64_t frame;
        const trackfile::ImageSummary *to;
        std::uint64_t expected;
    } table[] = {
        {&looped, 0, &looped, 0},
        {&looped, 4599, &looped, 4500},       // tick 45, to its first frame
        {&looped, 4599, &slower, 6750},       // tick 45 at the new tempo
        {&looped, 10000, &looped, 4000},      // pass 2 starts at the loop tick
        {&looped, 10000 + 6000 + 250, &looped, 4200},  // pass 3, tick 42
        {&looped, 4599, &shorter, 4500},
        {&looped, 5000, &shorter, 0},         // tick 50 is past its end
    };
    for (const auto &t : table)
        EXPECT_EQ(tunetool::SameTickFrame(*t.from, t.frame, *t.to), t.expected) << t.frame;
}

}  // namespace
