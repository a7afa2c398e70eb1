/*
 * Gives the command line tool its argument parsing, error reporting and whole-file reading and
 * writing. Failures are thrown as ToolError with an exit code, so the functions return only on
 * success. ParseArgs checks the words against an OptionSpec and stores option values as text;
 * Integer and Number convert and range-check that text when a command asks for it.
 */
#include "tools/tunetool/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunetool {

void UsageError(const std::string &message) { throw ToolError(EXIT_USAGE, message); }

void InputError(const std::string &file, const std::string &problem) {
    throw ToolError(EXIT_BAD_INPUT, file + ": " + problem);
}

void Warning(const std::string &file, const std::string &message) {
    std::fprintf(stderr, "%s: warning: %s\n", file.c_str(), message.c_str());
}

static bool Contains(const std::vector<std::string> &list, const std::string &s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool ParsedArgs::Flag(const std::string &name) const { return Contains(flagsSeen, name); }

// Empty when the option was not given. Integer and Number use values.at, which throws
// std::out_of_range in that case, so check here first.
std::optional<std::string> ParsedArgs::Value(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::int64_t ParsedArgs::Integer(const std::string &name, std::int64_t min, std::int64_t max) const {
    const std::string text = values.at(name);
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used, 10);
    } catch (const std::exception &) {
        used = 0;
    }
    // The whole text must be used up: "12x" stops at 2 of 3 characters and is refused. Text with
    // no number, or one too big for long long, threw above and arrives with used at 0.
    if (used == 0 || used != text.size() || v < min || v > max)
        UsageError(name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                   ", not '" + text + "'");
    return v;
}

double ParsedArgs::Number(const std::string &name, double min, double max) const {
    const std::string text = values.at(name);
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    // Written as a negated "inside the range" so that NaN, which stod accepts and which fails both
    // comparisons, is refused too.
    if (used == 0 || used != text.size() || !(v >= min && v <= max))
        UsageError(name + " needs a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                   text + "'");
    return v;
}

ParsedArgs ParseArgs(const std::vector<std::string> &args, const OptionSpec &spec) {
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Help ends parsing at once, so later words and the number of positional arguments go
        // unchecked. An error earlier on the line is still reported first.
        if (a == "--help" || a == "-h") {
            parsed.help = true;
            return parsed;
        }
        // A lone "-" is a positional argument, not an option.
        if (a.size() > 1 && a[0] == '-') {
            if (Contains(spec.withValue, a)) {
                if (i + 1 >= args.size()) UsageError(a + " needs a value");
                if (parsed.values.count(a)) UsageError(a + " given twice");
                // Takes the next word whatever it looks like, so a negative number such as -3 can
                // be a value.
                parsed.values[a] = args[++i];
            } else if (Contains(spec.flags, a)) {
                // Repeats are harmless, as Flag only asks whether the name is present.
                parsed.flagsSeen.push_back(a);
            } else {
                UsageError("unknown option " + a);
            }
        } else {
            parsed.positional.push_back(a);
        }
    }
    if (parsed.positional.size() < spec.minPositional) UsageError("missing argument");
    if (parsed.positional.size() > spec.maxPositional)
        UsageError("unexpected argument '" + parsed.positional[spec.maxPositional] + "'");
    return parsed;
}

// Goes on after a partial write and retries one interrupted by a signal; any other error throws,
// and the caller still has to close fd.
static void WriteAllTo(int fd, const std::string &bytes, const std::string &path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(errno));
        }
        done += std::size_t(n);
    }
}

// A regular or new file gets its contents in one step: the bytes go to a temporary file beside it,
// which then replaces it by rename, so a failure before that leaves the old file as it was.
// Standard output, pipes and devices cannot be replaced this way and are written directly.
void WriteFileAtomically(const std::string &path, const std::string &bytes) {
    if (path == "-") {
        WriteAllTo(STDOUT_FILENO, bytes, path);
        return;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw ToolError(EXIT_BAD_INPUT, path + ": is a directory");
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(errno));
        try {
            WriteAllTo(fd, bytes, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return;
    }
    const std::size_t slash = path.rfind('/');
    // mkstemp overwrites the six X's in this string, so name afterwards holds the real file name.
    // For "/a" the directory part is empty and the result still starts at the root.
    std::string name = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.tunetool-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ToolError(EXIT_BAD_INPUT, path + ": cannot write here: " + std::strerror(errno));
    ::fchmod(fd, 0644);
    try {
        WriteAllTo(fd, bytes, path);
        // Some file systems report a failed write only at close, so this is checked before the
        // rename can replace the old file.
        if (::close(fd) != 0) throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(errno));
    } catch (...) {
        ::unlink(name.c_str());
        throw;
    }
    if (std::rename(name.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may change errno.
        const std::string why = std::strerror(errno);
        ::unlink(name.c_str());
        throw ToolError(EXIT_BAD_INPUT, path + ": " + why);
    }
}

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) InputError(path, std::strerror(errno));
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so it
    // is caught here with a clear message.
    if (S_ISDIR(st.st_mode)) InputError(path, "is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) InputError(path, std::strerror(errno));
    // Reads to the end without asking for a size, so pipes work too. The extra parentheses keep
    // this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) InputError(path, "read failed");
    return bytes;
}

}  // namespace tunetool
