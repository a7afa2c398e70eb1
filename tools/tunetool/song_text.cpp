/*
 * Translates between song text and a SongText, in both directions. For reading, Lex cuts the text
 * into statements that remember their place, Parser::Parse stores header values and trailer texts
 * at once but keeps stream statements as steps, and Resolve expands those steps into each
 * channel's event stream. Patterns are looked up only in Resolve, so a channel may play one that
 * is defined further down. Writing walks the channels once and spells out every entry without
 * patterns. The first mistake ends the reading with a SongTextError that carries line and column.
 */
#include "tools/tunetool/song_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "synth/codes.h"
#include "tools/tunetool/event_names.h"
#include "tools/tunetool/note_names.h"

namespace tunetool {

namespace {

// ---- the header fields, by name -------------------------------------------

enum class FieldKind { Byte, Float, Waveform };

// Ties the name of a per-channel setting to its array in the header. Only the member pointer that
// suits kind is set and the other is null, so code must look at kind before using either.
struct Field {
    const char *name;
    FieldKind kind;
    std::uint8_t (synth::SongHeader::*bytes)[synth::CHANNEL_COUNT];  // FieldKind::Byte and Waveform
    float (synth::SongHeader::*floats)[synth::CHANNEL_COUNT];         // FieldKind::Float
};

using H = synth::SongHeader;
// HeaderField, ChannelHeaderIsZero and WriteSongText all walk this table, so a row added here is
// read, compared and written at once. The rows also set the order in which a channel's settings
// are written.
const Field kFields[] = {
    {"initialWaveform", FieldKind::Waveform, &H::initialWaveform, nullptr},
    {"route", FieldKind::Byte, &H::route, nullptr},
    {"busSend", FieldKind::Float, nullptr, &H::busSend},
    {"mixLevel", FieldKind::Float, nullptr, &H::mixLevel},
    {"noteAmplitude", FieldKind::Float, nullptr, &H::noteAmplitude},
    {"amplitudeDecay", FieldKind::Float, nullptr, &H::amplitudeDecay},
    {"pitchSlide", FieldKind::Float, nullptr, &H::pitchSlide},
    {"pan", FieldKind::Byte, &H::pan, nullptr},
    {"attackStep", FieldKind::Float, nullptr, &H::attackStep},
    {"decayStep", FieldKind::Float, nullptr, &H::decayStep},
    {"sustainLevel", FieldKind::Float, nullptr, &H::sustainLevel},
    {"sustainHold", FieldKind::Byte, &H::sustainHold, nullptr},
    {"releaseStep", FieldKind::Float, nullptr, &H::releaseStep},
};

// The position in this list is the byte stored in the header, so the order must not change, and
// there must be a name for each value below WAVEFORM_COUNT.
const char *const kWaveNames[] = {"sine", "triangle", "square", "saw-up", "saw-down", "noise", "resonant"};

// ---- lexing ---------------------------------------------------------------

struct Token {
    std::string text;
    // Counted from 1, for error messages.
    int column;
    // Lets the parser tell a quoted text from a bare word with the same letters.
    bool quoted;
};

// Lex stores a statement only if it has a token, so the parser may use tokens[0] without a check.
struct Statement {
    std::vector<Token> tokens;
    int line;
};

[[noreturn]] void Fail(int line, int column, const std::string &message) { throw SongTextError(line, column, message); }

// Reads a quoted text with the escapes \" \\ \n \t \xHH.
std::string ReadQuoted(const std::string &line, std::size_t &i, int lineNumber) {
    // On entry i stands on the opening quote, on return just behind the closing one. The start is
    // kept so that a missing closing quote is reported where the text began.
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
        // A backslash at the end of the line leaves the loop and is reported as a missing closing
        // quote.
        if (++i >= line.size()) break;
        switch (line[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // i stands on the x here, so both digits must lie within the line at i + 1 and i + 2.
            // For \x41 the step of 2 ends on the 1, and the loop's own increment moves past it.
            if (i + 2 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 2])))
                Fail(lineNumber, int(i) + 1, "\\x needs two hex digits");
            out += char(std::strtoul(line.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default: Fail(lineNumber, int(i) + 1, std::string("unknown escape \\") + line[i]);
        }
    }
    Fail(lineNumber, start, "text without its closing quote");
}

// A statement ends at a semicolon or at the end of its line, and a quoted text cannot run over a
// line. A # opens a comment only where a new token could start; inside a word or a quoted text it
// is an ordinary character.
std::vector<Statement> Lex(const std::string &text) {
    std::vector<Statement> statements;
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        // Lets files with CR LF line ends read like those with LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = eol + 1;
        ++lineNumber;
        Statement current{{}, lineNumber};
        for (std::size_t i = 0; i < line.size();) {
            const char ch = line[i];
            if (ch == '#') break;
            if (ch == ' ' || ch == '\t') {
                ++i;
            } else if (ch == ';') {
                // Empty statements, as between two semicolons, are dropped. Clearing only the
                // tokens keeps the line number for the next statement on the same line.
                if (!current.tokens.empty()) statements.push_back(current);
                current.tokens.clear();
                ++i;
            } else if (ch == '"') {
                const int column = int(i) + 1;
                current.tokens.push_back({ReadQuoted(line, i, lineNumber), column, true});
            } else {
                const std::size_t start = i;
                // An opening quote ends a bare word too, so title"abc" gives two tokens.
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ';' &&
                       line[i] != '"')
                    ++i;
                current.tokens.push_back({line.substr(start, i - start), int(start) + 1, false});
            }
        }
        if (!current.tokens.empty()) statements.push_back(current);
        // Without this, a last line that has no newline would be followed by one more pass.
        if (eol == text.size()) break;
    }
    return statements;
}

// ---- values ---------------------------------------------------------------

std::optional<long long> ParseInteger(const std::string &text) {
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it after success, so an old value would
    // look like a failure.
    errno = 0;
    char *end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool negative = text[0] == '-';
    // strtoll itself would also accept leading spaces and a plus sign; this test lets only a digit
    // or a minus begin the number.
    if (!hex && !negative && !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // The base is fixed rather than detected, so 010 is ten and not an octal eight. Hex takes no
    // sign: -0x10 is read in base 10, stops at the x and is refused.
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

// Both limits are allowed values. Text that is no number and a number out of range get the same
// message.
long long Integer(const Token &t, int line, long long min, long long max, const char *what) {
    const auto v = ParseInteger(t.text);
    if (!v || *v < min || *v > max)
        Fail(line, t.column, std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not '" + t.text + "'");
    return *v;
}

float Float(const Token &t, int line) {
    // Sets the exact bit pattern, which is how a NaN keeps its bits through a text. ParseInteger
    // reads the value, so decimal works as well as 0x hex.
    if (t.text.rfind("bits:", 0) == 0) {
        const auto bits = ParseInteger(t.text.substr(5));
        if (!bits || *bits < 0 || *bits > 0xFFFFFFFFLL) Fail(line, t.column, "bits: needs a 32-bit hex value");
        const std::uint32_t u = std::uint32_t(*bits);
        float f;
        // Copies the bits; a cast would convert the integer's value instead.
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    char *end = nullptr;
    // strtof also understands inf, which is what FloatText writes for an infinity.
    const float f = std::strtof(t.text.c_str(), &end);
    if (t.text.empty() || *end != '\0') Fail(line, t.column, "'" + t.text + "' is not a number");
    return f;
}

// The shortest decimal that reads back as the same float; bits:0x... for NaN.
std::string FloatText(float f) {
    // True only for a NaN, whose payload bits a decimal could not carry.
    if (f != f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        char buf[24];
        std::snprintf(buf, sizeof buf, "bits:0x%08X", u);
        return buf;
    }
    char buf[32];
    // Nine significant digits are enough to identify any float, so the loop ends with a faithful
    // text. 0.1f stops at one digit, while a third needs eight: 0.33333334. The sign is compared
    // separately because -0 and 0 are equal to ==.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
        if (std::strtof(buf, nullptr) == f && std::signbit(std::strtof(buf, nullptr)) == std::signbit(f)) break;
    }
    return buf;
}

// The inverse of ReadQuoted. Bytes outside printable ASCII become \xHH, a newline thus \x0A, which
// reads back as the same byte.
std::string Quote(const std::string &text) {
    std::string out = "\"";
    // The unsigned type matters: a negative char would be widened and print as eight hex digits
    // instead of two.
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

// ---- stream statements ----------------------------------------------------

struct Step {
    // Decides which of the fields below count; the others keep their defaults.
    enum Kind { Wait, Emit, Play } kind;
    std::uint32_t ticks = 0;  // Wait
    tunetool::Event event{};  // Emit (delta unused)
    std::string pattern;      // Play
    int transpose = 0;
    int repeat = 1;
    // The place is kept because some mistakes, such as a transposed note out of range, show only
    // when Flatten expands the step.
    int line = 0;
    int column = 0;
};

// Parse must run before Resolve, and result is complete only after both.
struct Parser {
    std::optional<ImageFormat> format;
    SongText result;
    // Steps as written, with play statements not yet expanded.
    std::vector<Step> channelSteps[synth::CHANNEL_COUNT];
    // Kept apart from the steps, since a channel block with header fields alone has no steps and
    // still may not appear twice.
    bool channelSeen[synth::CHANNEL_COUNT] = {};
    std::map<std::string, std::vector<Step>> patterns;
    // A name found here is taken, which is how a second definition is refused.
    std::map<std::string, int> patternLines;

    // Also serves as the check that the format is already known; Parse calls it for channel and
    // pattern and ignores the value.
    ImageFormat Format(const Statement &s) const {
        if (!format) Fail(s.line, s.tokens[0].column, "the song must begin with 'format compact1|compact2|extended'");
        return *format;
    }

    // Reads the optional last operand at the given position. Nothing is returned if it is absent,
    // and a further token behind it is an error.
    std::optional<std::uint8_t> Argument(const Statement &s, std::size_t at) const {
        if (at >= s.tokens.size()) return std::nullopt;
        if (at + 1 < s.tokens.size())
            Fail(s.line, s.tokens[at + 1].column, "unexpected '" + s.tokens[at + 1].text + "'");
        return std::uint8_t(Integer(s.tokens[at], s.line, 0, 255, "an argument"));
    }

    // A stream statement, or nothing if the statement is something else.
    std::optional<Step> StreamStep(const Statement &s) const {
        // Nothing is returned only for an unknown first word, which lets Parse try a header field.
        // A known word with bad operands fails right here.
        const Token &head = s.tokens[0];
        Step step;
        step.line = s.line;
        step.column = head.column;
        if (head.text == "wait") {
            if (s.tokens.size() != 2) Fail(s.line, head.column, "wait needs one number of ticks");
            step.kind = Step::Wait;
            // May far exceed one delta byte; Flatten splits it up.
            step.ticks = std::uint32_t(Integer(s.tokens[1], s.line, 0, 1 << 24, "a wait"));
            return step;
        }
        if (head.text == "play") {
            if (s.tokens.size() < 2) Fail(s.line, head.column, "play needs a pattern name");
            step.kind = Step::Play;
            step.pattern = s.tokens[1].text;
            // The options may come in either order, and a repeated one replaces the earlier: +2 +3
            // transposes by 3.
            for (std::size_t i = 2; i < s.tokens.size(); ++i) {
                const Token &t = s.tokens[i];
                if (!t.text.empty() && (t.text[0] == '+' || t.text[0] == '-')) {
                    const std::string digits = t.text.substr(1);
                    // Only the digits behind the sign are parsed, with 0 as the lower limit, so
                    // +-5 is refused. The column moves by one to point at them.
                    step.transpose = int(Integer(Token{digits, t.column + 1, false}, s.line, 0, 127, "a transposition"));
                    if (t.text[0] == '-') step.transpose = -step.transpose;
                } else if (!t.text.empty() && t.text[0] == 'x') {
                    step.repeat = int(Integer(Token{t.text.substr(1), t.column + 1, false}, s.line, 1, 65536, "a repeat"));
                } else {
                    Fail(s.line, t.column, "play takes +N or -N (transpose) and xN (repeat), not '" + t.text + "'");
                }
            }
            return step;
        }
        step.kind = Step::Emit;
        std::size_t argumentAt = 1;
        if (const auto note = ParseNoteName(head.text)) {
            step.event.code = *note;
        } else if (head.text == "note" || head.text == "event") {
            if (s.tokens.size() < 2) Fail(s.line, head.column, head.text + " needs a code");
            // note stops at 127, while event takes any byte. EventText relies on event for codes
            // that have no name.
            step.event.code = std::uint8_t(
                Integer(s.tokens[1], s.line, 0, head.text == "note" ? 127 : 255, head.text == "note" ? "a note" : "a code"));
            // The code took the second token, so the argument moves one place further.
            argumentAt = 2;
        } else if (head.text.rfind("EV_", 0) == 0) {
            // The set of names depends on the format, so an EV_ word needs the format to be known.
            const auto code = EventCode(head.text, Format(s));
            if (!code)
                Fail(s.line, head.column,
                     head.text + " is not an event of the " + std::string(ImageFormatName(*format)) + " format");
            step.event.code = *code;
        } else {
            return std::nullopt;
        }
        step.event.argument = Argument(s, argumentAt).value_or(0);
        return step;
    }

    // Tried last for a line in a channel block, so an unknown word is reported here. A field given
    // twice keeps its last value.
    void HeaderField(const Statement &s, int channel) {
        const Token &head = s.tokens[0];
        for (const Field &f : kFields) {
            if (head.text != f.name) continue;
            if (s.tokens.size() != 2) Fail(s.line, head.column, std::string(f.name) + " needs one value");
            const Token &v = s.tokens[1];
            synth::SongHeader &h = result.song.header;
            switch (f.kind) {
            case FieldKind::Float: (h.*f.floats)[channel] = Float(v, s.line); return;
            case FieldKind::Byte: (h.*f.bytes)[channel] = std::uint8_t(Integer(v, s.line, 0, 255, f.name)); return;
            case FieldKind::Waveform:
                // Names are tried before numbers. Only the name resonant is tied to the extended
                // format; its number is accepted in each format, and WriteSongText uses that for
                // compact songs.
                for (int w = 0; w < synth::WAVEFORM_COUNT; ++w) {
                    if (v.text == kWaveNames[w]) {
                        if (w == synth::WAVE_RESONANT && Format(s) != ImageFormat::Extended)
                            Fail(s.line, v.column, "the resonant waveform is an extended one");
                        (h.*f.bytes)[channel] = std::uint8_t(w);
                        return;
                    }
                }
                (h.*f.bytes)[channel] = std::uint8_t(Integer(v, s.line, 0, 255, "a waveform"));
                return;
            }
        }
        Fail(s.line, head.column, "unknown statement '" + head.text + "'");
    }

    // The member pointer selects which of the three texts to set. The trailer is created with the
    // first of them, so the others stay empty until given, and a repeated statement replaces the
    // text.
    void Text(const Statement &s, std::string Trailer::*field) {
        if (s.tokens.size() != 2 || !s.tokens[1].quoted)
            Fail(s.line, s.tokens[0].column, s.tokens[0].text + " needs one quoted text");
        if (!HasTrailer(Format(s)))
            Fail(s.line, s.tokens[0].column, "compact2 images have no title, author or comment");
        if (!result.song.trailer) result.song.trailer = Trailer{};
        (*result.song.trailer).*field = s.tokens[1].text;
    }

    // Walks the statements with a small state: at the top, in a channel or in a pattern. Blocks do
    // not nest; the word channel inside a block is just an unknown statement.
    void Parse(const std::vector<Statement> &statements) {
        enum { Top, InChannel, InPattern } where = Top;
        int channel = -1;
        std::string pattern;
        // The line that opened the current block, so that a missing end is reported there and not
        // at the end of the text.
        int blockLine = 0;
        for (const Statement &s : statements) {
            const Token &head = s.tokens[0];
            // Keeps a quoted "end" from closing a block.
            if (head.quoted) Fail(s.line, head.column, "a statement cannot begin with a text");
            if (where != Top) {
                if (head.text == "end") {
                    if (s.tokens.size() != 1) Fail(s.line, s.tokens[1].column, "unexpected '" + s.tokens[1].text + "'");
                    where = Top;
                    continue;
                }
                // A line that is no stream statement may still set a header field in a channel,
                // but not in a pattern, which belongs to no channel.
                if (auto step = StreamStep(s)) {
                    (where == InChannel ? channelSteps[channel] : patterns[pattern]).push_back(*step);
                } else if (where == InChannel) {
                    HeaderField(s, channel);
                } else {
                    Fail(s.line, head.column, "unknown statement '" + head.text + "' in pattern " + pattern);
                }
                continue;
            }
            if (head.text == "format") {
                // Earlier statements were already checked against the first format, so it cannot
                // change later.
                if (format) Fail(s.line, head.column, "the format is already set");
                if (s.tokens.size() != 2) Fail(s.line, head.column, "format needs one of compact1, compact2, extended");
                format = ParseImageFormat(s.tokens[1].text);
                if (!format) Fail(s.line, s.tokens[1].column, "unknown format '" + s.tokens[1].text + "'");
                result.format = *format;
            } else if (head.text == "title") {
                Text(s, &Trailer::title);
            } else if (head.text == "author") {
                Text(s, &Trailer::author);
            } else if (head.text == "comment") {
                Text(s, &Trailer::comment);
            } else if (head.text == "channel") {
                Format(s);
                if (s.tokens.size() != 2) Fail(s.line, head.column, "channel needs a number from 0 to 15");
                channel = int(Integer(s.tokens[1], s.line, 0, 15, "a channel"));
                if (channelSeen[channel]) Fail(s.line, s.tokens[1].column, "channel " + std::to_string(channel) + " appears twice");
                channelSeen[channel] = true;
                where = InChannel;
                blockLine = s.line;
            } else if (head.text == "pattern") {
                Format(s);
                if (s.tokens.size() != 2) Fail(s.line, head.column, "pattern needs a name");
                pattern = s.tokens[1].text;
                if (patternLines.count(pattern)) Fail(s.line, s.tokens[1].column, "pattern " + pattern + " is defined twice");
                patternLines[pattern] = s.line;
                // Creates the entry even if no step follows, so that playing an empty pattern does
                // not fail as an unknown name.
                patterns[pattern];
                where = InPattern;
                blockLine = s.line;
            } else {
                Fail(s.line, head.column, "unknown statement '" + head.text + "'");
            }
        }
        if (where != Top) Fail(blockLine, 1, "this block has no 'end'");
        // Each statement accepted at the top demands a format, so this is reached only by a text
        // without statements.
        if (!format) Fail(1, 1, "the song must begin with 'format compact1|compact2|extended'");
    }

    // Appends the steps' events with their waits to out; pending carries the
    // ticks not yet given to an event.
    void Flatten(const std::vector<Step> &steps, int transpose, std::vector<Event> &out, std::uint64_t &pending,
                 std::vector<std::string> &stack) const {
        // Recursive through play steps. pending is shared by all levels, so a wait at the end of a
        // pattern delays the first event after it, wherever that event stands.
        for (const Step &step : steps) {
            switch (step.kind) {
            // Needs 64 bits: a wait of 2^24 ticks repeated 65536 times is already 2^40.
            case Step::Wait: pending += step.ticks; break;
            case Step::Emit: {
                Event e = step.event;
                // Codes from 128 up are not notes and keep their value. Nested transpositions have
                // been added up by now: a play +5 inside a play +12 shifts by 17.
                if (e.code < 128 && transpose != 0) {
                    const int note = int(e.code) + transpose;
                    if (note < 0 || note > 127)
                        Fail(step.line, step.column, "transposed note " + std::to_string(note) + " is outside 0 to 127");
                    e.code = std::uint8_t(note);
                }
                // Gaps longer than one delta byte are bridged by pure waits.
                while (pending > 255) {
                    // A gap of 600 becomes two of these entries and leaves 90 for the event
                    // itself; a gap of exactly 255 needs none.
                    out.push_back({255, 255, 0});
                    pending -= 255;
                }
                e.delta = std::uint8_t(pending);
                pending = 0;
                out.push_back(e);
                break;
            }
            case Step::Play: {
                const auto it = patterns.find(step.pattern);
                if (it == patterns.end()) Fail(step.line, step.column, "no pattern named " + step.pattern);
                // stack holds the patterns being expanded at this moment. Searching it also
                // catches a detour, such as a playing b and b playing a, which would recurse
                // without end. Playing one pattern twice in a row is fine, as its name is removed
                // in between.
                for (const std::string &open : stack)
                    if (open == step.pattern) Fail(step.line, step.column, "pattern " + step.pattern + " plays itself");
                stack.push_back(step.pattern);
                // Each repeat starts from the same transposition: +2 x3 plays three times at +2,
                // not at 2, 4 and 6.
                for (int r = 0; r < step.repeat; ++r) Flatten(it->second, transpose + step.transpose, out, pending, stack);
                stack.pop_back();
                break;
            }
            }
        }
    }

    void Resolve() {
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            // Fresh for each channel, so no wait carries over to the next one.
            std::uint64_t pending = 0;
            std::vector<std::string> stack;
            Flatten(channelSteps[c], 0, result.song.streams[c], pending, stack);
            // Ticks are stored only in an event's delta, so a wait at the end would be lost.
            // Pending ticks imply at least one step, so back() is valid; it may be a play whose
            // pattern ends with a wait.
            if (pending != 0) {
                const Step &last = channelSteps[c].back();
                Fail(last.line, last.column, "channel " + std::to_string(c) + " ends with a wait that no event follows");
            }
        }
    }
};

// ---- writing --------------------------------------------------------------

std::string EventText(const Event &e, ImageFormat format) {
    // Writes one entry in words that StreamStep reads back: a note name below 128, else the
    // format's event name, else event with the number. The argument is written even when it is 0.
    std::string text;
    const std::string_view name = EventName(e.code, format);
    if (e.code < 128) text = NoteName(e.code);
    else if (!name.empty()) text = name;
    else text.append("event ").append(std::to_string(e.code));
    text.append(" ").append(std::to_string(e.argument));
    return text;
}

// Compares the bits of floats, not their value: -0 equals 0 but has its sign bit set, and a
// channel skipped for it would lose that bit.
bool ChannelHeaderIsZero(const synth::SongHeader &h, int c) {
    for (const Field &f : kFields) {
        if (f.kind == FieldKind::Float) {
            const float v = (h.*f.floats)[c];
            std::uint32_t u;
            std::memcpy(&u, &v, sizeof u);
            if (u != 0) return false;
        } else if ((h.*f.bytes)[c] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Lex covers the whole text first, so an unclosed quote near the end is reported before an unknown
// statement near the top.
SongText ParseSongText(const std::string &text) {
    Parser parser;
    parser.Parse(Lex(text));
    parser.Resolve();
    return parser.result;
}

std::string WriteSongText(const SongText &text) {
    const SongDescription &song = text.song;
    std::string out = "# A song text; tunetool build turns it into a song image.\n";
    out += "format " + std::string(ImageFormatName(text.format)) + "\n";
    if (HasTrailer(text.format) && song.trailer) {
        out += "title " + Quote(song.trailer->title) + "\n";
        out += "author " + Quote(song.trailer->author) + "\n";
        out += "comment " + Quote(song.trailer->comment) + "\n";
    }
    for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
        const auto &stream = song.streams[c];
        // Only a channel with neither entries nor settings is left out; one with settings alone is
        // still written, since its header bytes are part of the image.
        if (stream.empty() && ChannelHeaderIsZero(song.header, c)) continue;
        out += "\nchannel " + std::to_string(c) + "\n";
        for (const Field &f : kFields) {
            std::string value;
            if (f.kind == FieldKind::Float) {
                value = FloatText((song.header.*f.floats)[c]);
            } else {
                const std::uint8_t b = (song.header.*f.bytes)[c];
                char buf[8];
                // route is written in hex and the other bytes in decimal; Integer reads both.
                std::snprintf(buf, sizeof buf, f.kind == FieldKind::Byte && std::strcmp(f.name, "route") == 0 ? "0x%02X" : "%u", b);
                // A name is used only where HeaderField would accept it. Values without a name,
                // and resonant in a compact format, are written as numbers.
                value = f.kind == FieldKind::Waveform && b < synth::WAVEFORM_COUNT && (b != synth::WAVE_RESONANT || text.format == ImageFormat::Extended)
                            ? kWaveNames[b]
                            : buf;
            }
            out += "  " + std::string(f.name) + " " + value + "\n";
        }
        if (!stream.empty()) out += "  # " + std::to_string(stream.size()) + " entries\n";
        std::uint32_t carried = 0;  // ticks of pure waits folded into the next entry's wait
        for (std::size_t i = 0; i < stream.size(); ++i) {
            const Event &e = stream[i];
            // The form in which Flatten bridges long gaps. If the next entry has delta 0, this one
            // is written out: folded, the two would become a single wait 255 and build back as one
            // entry instead of two.
            const bool bridge = e.delta == 255 && e.code == 255 && e.argument == 0;
            // A bridging wait folds into the next entry's wait when that entry
            // has a delta of its own: building the text bridges it the same way.
            if (bridge && i + 1 < stream.size() && stream[i + 1].delta > 0) {
                carried += 255;
                continue;
            }
            // Joins the folded bridges with the entry's own delta: two bridges and a delta of 90
            // are written as wait 600, which Flatten splits again into the same three entries.
            const std::uint32_t wait = carried + e.delta;
            carried = 0;
            out += "  ";
            if (wait > 0) out += "wait " + std::to_string(wait) + "; ";
            out += EventText(e, text.format) + "\n";
        }
        out += "end\n";
    }
    return out;
}

}  // namespace tunetool
