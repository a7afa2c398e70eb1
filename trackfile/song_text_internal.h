// The song text's internals: its statements as the lexer cuts them, and the
// reading and writing of its values, shared by the parser and the writer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "synth/header_fields.h"
#include "trackfile/song_text.h"

namespace trackfile::song_text {

using synth::FieldKind;
using synth::HEADER_FIELDS;
using synth::HeaderField;

struct Token {
    std::string text;
    int column;
    bool quoted;
};

struct Statement {
    std::vector<Token> tokens;
    int line;
};

[[noreturn]] void Fail(int line, int column, const std::string &message);

// The text cut into statements: one per line, or per part of a line between
// semicolons; comments (from #) dropped, quoted texts unescaped.
std::vector<Statement> Lex(const std::string &text);

// A whole number, decimal or 0x hex, or nothing.
std::optional<long long> ParseInteger(const std::string &text);
// The token's whole number in [min, max], or a failure naming what it is for.
long long Integer(const Token &t, int line, long long min, long long max, const char *what);
// A float: a decimal, or bits:0x... for any bit pattern.
float Float(const Token &t, int line);
// The shortest decimal that reads back as the same float; bits:0x... for NaN.
std::string FloatText(float f);
// A quoted text with escapes for quotes, backslashes and bytes outside ASCII.
std::string Quote(const std::string &text);

// The version every text names in its first statement, 'song-text 2'. Texts
// from before the line named their notes an octave lower (A-3 = 440 Hz), so
// a text without it is refused rather than built an octave off.
inline constexpr int TEXT_VERSION = 2;

// The waveform names the text uses, by code.
inline const char *const WAVE_NAMES[] = {"sine", "triangle", "square", "saw-up", "saw-down", "noise", "resonant"};

}  // namespace trackfile::song_text
