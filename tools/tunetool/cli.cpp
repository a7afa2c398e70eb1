#include "tools/tunetool/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace tunetool {

void UsageError(const std::string &message) { throw ToolError(EXIT_USAGE, message); }

void InputError(const std::string &file, const std::string &problem) {
    throw ToolError(EXIT_BAD_INPUT, file + ": " + problem);
}

static bool Contains(const std::vector<std::string> &list, const std::string &s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool ParsedArgs::Flag(const std::string &name) const { return Contains(flagsSeen, name); }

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
    if (used == 0 || used != text.size() || !(v >= min && v <= max))
        UsageError(name + " needs a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                   text + "'");
    return v;
}

ParsedArgs ParseArgs(const std::vector<std::string> &args, const OptionSpec &spec) {
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (a.size() > 1 && a[0] == '-') {
            if (Contains(spec.withValue, a)) {
                if (i + 1 >= args.size()) UsageError(a + " needs a value");
                if (parsed.values.count(a)) UsageError(a + " given twice");
                parsed.values[a] = args[++i];
            } else if (Contains(spec.flags, a)) {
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

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) InputError(path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) InputError(path, "is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) InputError(path, std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) InputError(path, "read failed");
    return bytes;
}

}  // namespace tunetool
