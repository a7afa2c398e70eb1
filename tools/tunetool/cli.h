// Command-line plumbing shared by the tunetool commands: errors with their
// exit status, a small option parser, and reading input files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunetool {

inline constexpr int EXIT_BAD_INPUT = 1;
inline constexpr int EXIT_USAGE = 2;

// A failure the user must see: one line on stderr and this exit status.
struct ToolError : std::runtime_error {
    ToolError(int status, const std::string &message) : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

[[noreturn]] void UsageError(const std::string &message);
[[noreturn]] void InputError(const std::string &file, const std::string &problem);
// Something the user may want to know that stops nothing: one line on stderr.
void Warning(const std::string &file, const std::string &message);

// Options of one command: which take a value, which are flags; "-o" style
// short names are given with their single dash.
struct OptionSpec {
    std::vector<std::string> withValue;
    std::vector<std::string> flags;
    std::size_t minPositional = 0;
    std::size_t maxPositional = 0;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> flagsSeen;
    bool help = false;

    bool Has(const std::string &name) const { return values.count(name) != 0; }
    bool Flag(const std::string &name) const;
    std::optional<std::string> Value(const std::string &name) const;
    // A whole number in [min, max]; a usage error otherwise.
    std::int64_t Integer(const std::string &name, std::int64_t min, std::int64_t max) const;
    double Number(const std::string &name, double min, double max) const;
};

ParsedArgs ParseArgs(const std::vector<std::string> &args, const OptionSpec &spec);

// Where an output goes. A symlink is followed to the file it names, so the
// link stays and its target gets the new contents.
struct OutputPlan {
    enum Kind {
        StandardOutput,  // "-"
        InPlace,         // a device or a pipe: written as it is
        Replace,         // a regular file, or none yet: a temporary file renamed over it
    } kind;
    std::string target;  // the file written or replaced, links resolved
};
// A usage error for nothing; an error naming path for a directory.
OutputPlan PlanOutput(const std::string &path);

// An error naming output when it is the same file as one of the inputs (the
// same device and inode, whatever the spelling or links), checked before
// anything is written. "-" is checked against what standard output is.
void RefuseOutputOverInput(const std::string &output, const std::vector<std::string> &inputs);

// A file being written under a temporary name beside target, renamed to it by
// Commit. Until then the file is removed on destruction, and also when
// SIGINT, SIGTERM or SIGHUP ends the process (which then exits 128 + signal).
class TemporaryFile {
public:
    // shownName names the output in errors.
    TemporaryFile(const std::string &target, const std::string &shownName);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    int Fd() const { return fd_; }
    // Closes the file and renames it to target.
    void Commit();

private:
    std::string target_, shownName_, path_;
    int fd_ = -1;
};

// Writes the bytes to path as PlanOutput says.
void WriteFileAtomically(const std::string &path, const std::string &bytes);

// An error naming standard output when what a command printed there could
// not be written (a full disk, a closed pipe).
void FinishStandardOutput();

// The whole file, or an input error naming it.
std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

}  // namespace tunetool
