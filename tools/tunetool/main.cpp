// tunetool: render, inspect, write and read song images.
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"

namespace {

const char kHelp[] =
    "usage: tunetool COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  render   render a song image to a WAV, FLAC or raw float file\n"
    "  info     show what a song image contains\n"
    "  build    compile a song text into a song image\n"
    "  dump     write a song image as a song text\n"
    "  play     play a song text or image on the sound device\n"
    "  measure  render a song and measure its loudness, peaks, DC and frequencies\n"
    "\n"
    "tunetool COMMAND --help tells more.\n";

// run receives the arguments after the command name and returns the exit status of the process.
struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &);
};

const Command kCommands[] = {
    {"render", tunetool::RenderCommand},
    {"info", tunetool::InfoCommand},
    {"build", tunetool::BuildCommand},
    {"dump", tunetool::DumpCommand},
    {"play", tunetool::PlayCommand},
    {"measure", tunetool::MeasureCommand},
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A report held whole until the end fails there, where the reason is still known.
    static char outputBuffer[1 << 20];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (args.empty()) {
        std::fputs(kHelp, stderr);
        return tunetool::EXIT_USAGE;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    for (const Command &command : kCommands) {
        if (args[0] != command.name) continue;
        try {
            const int status = command.run(std::vector<std::string>(args.begin() + 1, args.end()));
            tunetool::FinishStandardOutput();
            return status;
        } catch (const tunetool::ToolError &e) {
            std::fprintf(stderr, "tunetool %s: %s\n", command.name, e.what());
            return e.exitStatus;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "tunetool %s: %s\n", command.name, e.what());
            return tunetool::EXIT_BAD_INPUT;
        }
    }
    std::fprintf(stderr, "tunetool: unknown command '%s' (see tunetool --help)\n", args[0].c_str());
    return tunetool::EXIT_USAGE;
}
