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

// Writes the bytes to path: "-" is standard output, pipes and devices are
// written in place, a regular file is written under a temporary name in the
// same directory and renamed when complete.
void WriteFileAtomically(const std::string &path, const std::string &bytes);

// The whole file, or an input error naming it.
std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

}  // namespace tunetool
