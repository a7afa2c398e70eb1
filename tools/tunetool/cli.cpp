#include "tools/tunetool/cli.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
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

namespace {

// The temporary file a signal must remove: at most one at a time. The name
// is complete before the flag is raised, and the flag lowered before the
// name changes, so the handler reads a whole name or none.
char gTemporaryName[4096];
volatile std::sig_atomic_t gTemporaryLive = 0;

extern "C" void RemoveTemporaryAndDie(int signal) {
    if (gTemporaryLive) ::unlink(gTemporaryName);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void CatchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    // A signal ignored on entry (nohup, a background job) stays ignored.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
}

std::string DirectoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// path with every symlink on its last component followed; a link to nothing
// gives the name it points at, which the output then creates.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return path;
        const std::string to(buf.data(), std::size_t(n));
        path = to[0] == '/' ? to : DirectoryOf(path) + "/" + to;
    }
    throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(ELOOP));
}

void WriteAllTo(int fd, const std::string &bytes, const std::string &path) {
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

}  // namespace

OutputPlan PlanOutput(const std::string &path) {
    if (path == "-") return {OutputPlan::StandardOutput, path};
    const std::string target = FollowLinks(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {OutputPlan::Replace, target};
    if (S_ISDIR(st.st_mode)) throw ToolError(EXIT_BAD_INPUT, path + ": is a directory");
    return {OutputPlan::InPlace, target};
}

void RefuseOutputOverInput(const std::string &output, const std::vector<std::string> &inputs) {
    struct stat out {};
    const bool known = output == "-" ? ::fstat(STDOUT_FILENO, &out) == 0 : ::stat(output.c_str(), &out) == 0;
    if (!known || !S_ISREG(out.st_mode)) return;
    for (const std::string &input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw ToolError(EXIT_BAD_INPUT, (output == "-" ? std::string("standard output") : output) +
                                                ": is the input " + input + "; write to another file");
    }
}

TemporaryFile::TemporaryFile(const std::string &target, const std::string &shownName)
    : target_(target), shownName_(shownName) {
    std::string name = DirectoryOf(target) + "/.tunetool-XXXXXX";
    if (name.size() >= sizeof gTemporaryName) throw ToolError(EXIT_BAD_INPUT, shownName + ": the name is too long");
    CatchEndingSignals();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw ToolError(EXIT_BAD_INPUT, shownName + ": cannot write here: " + std::strerror(errno));
    path_ = name;
    std::memcpy(gTemporaryName, name.c_str(), name.size() + 1);
    gTemporaryLive = 1;
    ::fchmod(fd_, 0644);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        gTemporaryLive = 0;
    }
}

void TemporaryFile::Commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw ToolError(EXIT_BAD_INPUT, shownName_ + ": " + std::strerror(errno));
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
        throw ToolError(EXIT_BAD_INPUT, shownName_ + ": " + std::strerror(errno));
    gTemporaryLive = 0;
    path_.clear();
}

void WriteFileAtomically(const std::string &path, const std::string &bytes) {
    const OutputPlan plan = PlanOutput(path);
    if (plan.kind == OutputPlan::StandardOutput) {
        WriteAllTo(STDOUT_FILENO, bytes, "standard output");
        return;
    }
    if (plan.kind == OutputPlan::InPlace) {
        const int fd = ::open(plan.target.c_str(), O_WRONLY);
        if (fd < 0) throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(errno));
        try {
            WriteAllTo(fd, bytes, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) throw ToolError(EXIT_BAD_INPUT, path + ": " + std::strerror(errno));
        return;
    }
    TemporaryFile file(plan.target, path);
    WriteAllTo(file.Fd(), bytes, path);
    file.Commit();
}

void FinishStandardOutput() {
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (failed) throw ToolError(EXIT_BAD_INPUT, std::string("standard output: ") +
                                                    (errno ? std::strerror(errno) : "write failed"));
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
