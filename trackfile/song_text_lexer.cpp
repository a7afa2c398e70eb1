// The song text's lexer, and the reading and writing of its values.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trackfile/song_text_internal.h"

namespace trackfile::song_text {

[[noreturn]] void Fail(int line, int column, const std::string &message) { throw SongTextError(line, column, message); }


namespace {

// Reads a quoted text with the escapes \" \\ \n \t \xHH.
std::string ReadQuoted(const std::string &line, std::size_t &i, int lineNumber) {
    // On entry i is at the opening quote, and on return just past the closing one; start is the
    // 1-based column reported when no closing quote follows.
    const int start = int(i) + 1;
    std::string out;
    for (++i; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '"') {
            ++i;
            return out;
        }
        if (ch != '\\') {
            out += ch;
            continue;
        }
        // A backslash at the end of the line leaves the loop and fails as an unclosed text.
        if (++i >= line.size()) break;
        switch (line[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (i + 2 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 2])))
                Fail(lineNumber, int(i) + 1, "\\x needs two hex digits");
            // Just two digits are taken, so \x41B reads as AB. Moving i by 2 leaves it on the last
            // digit, and the loop steps past it.
            out += char(std::strtoul(line.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default: Fail(lineNumber, int(i) + 1, std::string("unknown escape \\") + line[i]);
        }
    }
    Fail(lineNumber, start, "text without its closing quote");
}

}  // namespace

std::vector<Statement> Lex(const std::string &text) {
    std::vector<Statement> statements;
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = eol + 1;
        ++lineNumber;
        Statement current{{}, lineNumber};
        for (std::size_t i = 0; i < line.size();) {
            const char ch = line[i];
            // A # starts a comment only where a token could begin. The bare-word loop below does
            // not stop at one, so C#5 stays whole.
            if (ch == '#') break;
            if (ch == ' ' || ch == '\t') {
                ++i;
            } else if (ch == ';') {
                // Empty parts are dropped, and clearing just the tokens keeps the line number for
                // the next part.
                if (!current.tokens.empty()) statements.push_back(current);
                current.tokens.clear();
                ++i;
            } else if (ch == '"') {
                // Saved first, because ReadQuoted moves i.
                const int column = int(i) + 1;
                current.tokens.push_back({ReadQuoted(line, i, lineNumber), column, true});
            } else {
                const std::size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ';' &&
                       line[i] != '"')
                    ++i;
                current.tokens.push_back({line.substr(start, i - start), int(start) + 1, false});
            }
        }
        if (!current.tokens.empty()) statements.push_back(current);
        if (eol == text.size()) break;
    }
    return statements;
}

std::optional<long long> ParseInteger(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool negative = text[0] == '-';
    // strtoll itself would skip leading blanks and take a plus sign; this refuses both. The base
    // is explicit, so 010 is ten, and -0x10 stops at the x and is refused.
    if (!hex && !negative && !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // errno reports a value out of range, which is why it is cleared before the call.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

long long Integer(const Token &t, int line, long long min, long long max, const char *what) {
    const auto v = ParseInteger(t.text);
    if (!v || *v < min || *v > max)
        Fail(line, t.column, std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not '" + t.text + "'");
    return *v;
}

float Float(const Token &t, int line) {
    if (t.text.rfind("bits:", 0) == 0) {
        const auto bits = ParseInteger(t.text.substr(5));
        if (!bits || *bits < 0 || *bits > 0xFFFFFFFFLL) Fail(line, t.column, "bits: needs a 32-bit hex value");
        const std::uint32_t u = std::uint32_t(*bits);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    char *end = nullptr;
    const float f = std::strtof(t.text.c_str(), &end);
    // Empty text needs its own test, since strtof then leaves end at the terminator as it does
    // after a full read.
    if (t.text.empty() || *end != '\0') Fail(line, t.column, "'" + t.text + "' is not a number");
    return f;
}

std::string FloatText(float f) {
    // NaN equals nothing, itself included, so the loop below could never match it; the bit form
    // also keeps its payload.
    if (f != f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        char buf[24];
        std::snprintf(buf, sizeof buf, "bits:0x%08X", u);
        return buf;
    }
    char buf[32];
    // Nine significant digits are enough to restore any finite float. 0.25 fails at one digit and
    // stops at two; the sign test tells -0 from 0.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
        if (std::strtof(buf, nullptr) == f && std::signbit(std::strtof(buf, nullptr)) == std::signbit(f)) break;
    }
    return buf;
}

std::string Quote(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that a byte such as 0xE9 prints as \xE9 and not sign-extended. A newline
    // becomes \x0A, which ReadQuoted reads back.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace trackfile::song_text
