// The song text's parser: statements into a song description, with patterns,
// waits and names resolved.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "synth/codes.h"
#include "trackfile/event_names.h"
#include "synth/header_fields.h"
#include "trackfile/note_names.h"
#include "trackfile/song_text_internal.h"

namespace trackfile {

using namespace song_text;

namespace {

struct Step {
    enum Kind { Wait, Emit, Play } kind;
    std::uint32_t ticks = 0;  // Wait
    trackfile::Event event{};  // Emit (delta unused)
    std::string pattern;      // Play
    int transpose = 0;
    int repeat = 1;
    int line = 0;
    int column = 0;
};

constexpr const char *kFormatFirst = "the song-text line must be followed by 'format compact1|compact2|extended'";

struct Parser {
    std::optional<ImageFormat> format;
    SongText result;
    std::vector<Step> channelSteps[synth::CHANNEL_COUNT];
    bool channelSeen[synth::CHANNEL_COUNT] = {};
    std::map<std::string, std::vector<Step>> patterns;
    std::map<std::string, int> patternLines;

    ImageFormat Format(const Statement &s) const {
        if (!format) Fail(s.line, s.tokens[0].column, kFormatFirst);
        return *format;
    }

    // The first statement names the text's version. Without it the text is
    // an older one whose note names would all build an octave too low.
    static void Version(const std::vector<Statement> &statements) {
        const std::string version = std::to_string(TEXT_VERSION);
        if (statements.empty() || statements[0].tokens[0].quoted || statements[0].tokens[0].text != "song-text") {
            const int line = statements.empty() ? 1 : statements[0].line;
            const int column = statements.empty() ? 1 : statements[0].tokens[0].column;
            Fail(line, column,
                 "the text must begin with 'song-text " + version +
                     "': an older text, which named A-3 = 440 Hz, needs that line and every note name moved up one "
                     "octave (A-3 becomes A-4)");
        }
        const Statement &s = statements[0];
        if (s.tokens.size() != 2)
            Fail(s.line, s.tokens[0].column, "song-text needs one version number: song-text " + version);
        if (s.tokens[1].text != version)
            Fail(s.line, s.tokens[1].column,
                 "unknown song text version '" + s.tokens[1].text + "': this tool reads song-text " + version +
                     " (A-4 = 440 Hz)");
    }

    std::optional<std::uint8_t> Argument(const Statement &s, std::size_t at) const {
        if (at >= s.tokens.size()) return std::nullopt;
        if (at + 1 < s.tokens.size())
            Fail(s.line, s.tokens[at + 1].column, "unexpected '" + s.tokens[at + 1].text + "'");
        return std::uint8_t(Integer(s.tokens[at], s.line, 0, 255, "an argument"));
    }

    // A stream statement, or nothing if the statement is something else.
    std::optional<Step> StreamStep(const Statement &s) const {
        const Token &head = s.tokens[0];
        Step step;
        step.line = s.line;
        step.column = head.column;
        if (head.text == "wait") {
            if (s.tokens.size() != 2) Fail(s.line, head.column, "wait needs one number of ticks");
            step.kind = Step::Wait;
            step.ticks = std::uint32_t(Integer(s.tokens[1], s.line, 0, 1 << 24, "a wait"));
            return step;
        }
        if (head.text == "play") {
            if (s.tokens.size() < 2) Fail(s.line, head.column, "play needs a pattern name");
            step.kind = Step::Play;
            step.pattern = s.tokens[1].text;
            for (std::size_t i = 2; i < s.tokens.size(); ++i) {
                const Token &t = s.tokens[i];
                if (!t.text.empty() && (t.text[0] == '+' || t.text[0] == '-')) {
                    const std::string digits = t.text.substr(1);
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
            step.event.code = std::uint8_t(
                Integer(s.tokens[1], s.line, 0, head.text == "note" ? 127 : 255, head.text == "note" ? "a note" : "a code"));
            argumentAt = 2;
        } else if (head.text.rfind("EV_", 0) == 0) {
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

    void SetHeaderField(const Statement &s, int channel) {
        const Token &head = s.tokens[0];
        for (const HeaderField &f : HEADER_FIELDS) {
            if (f.kind == FieldKind::Offset || head.text != f.name) continue;
            if (s.tokens.size() != 2) Fail(s.line, head.column, std::string(f.name) + " needs one value");
            const Token &v = s.tokens[1];
            synth::SongHeader &h = result.song.header;
            switch (f.kind) {
            case FieldKind::Float: (h.*f.floats)[channel] = Float(v, s.line); return;
            case FieldKind::Byte: (h.*f.bytes)[channel] = std::uint8_t(Integer(v, s.line, 0, 255, f.name)); return;
            case FieldKind::Offset: break;  // never: the layout gives them
            case FieldKind::Waveform:
                for (int w = 0; w < synth::WAVEFORM_COUNT; ++w) {
                    if (v.text == WAVE_NAMES[w]) {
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

    void Text(const Statement &s, std::string Trailer::*field) {
        if (s.tokens.size() != 2 || !s.tokens[1].quoted)
            Fail(s.line, s.tokens[0].column, s.tokens[0].text + " needs one quoted text");
        if (!HasTrailer(Format(s)))
            Fail(s.line, s.tokens[0].column, "compact2 images have no title, author or comment");
        if (!result.song.trailer) result.song.trailer = Trailer{};
        (*result.song.trailer).*field = s.tokens[1].text;
    }

    void Parse(const std::vector<Statement> &statements) {
        Version(statements);
        enum { Top, InChannel, InPattern } where = Top;
        int channel = -1;
        std::string pattern;
        int blockLine = 0;
        for (std::size_t i = 1; i < statements.size(); ++i) {
            const Statement &s = statements[i];
            const Token &head = s.tokens[0];
            if (head.quoted) Fail(s.line, head.column, "a statement cannot begin with a text");
            if (where != Top) {
                if (head.text == "end") {
                    if (s.tokens.size() != 1) Fail(s.line, s.tokens[1].column, "unexpected '" + s.tokens[1].text + "'");
                    where = Top;
                    continue;
                }
                if (auto step = StreamStep(s)) {
                    (where == InChannel ? channelSteps[channel] : patterns[pattern]).push_back(*step);
                } else if (where == InChannel) {
                    SetHeaderField(s, channel);
                } else {
                    Fail(s.line, head.column, "unknown statement '" + head.text + "' in pattern " + pattern);
                }
                continue;
            }
            if (head.text == "song-text") {
                Fail(s.line, head.column, "song-text comes once, as the first statement");
            } else if (head.text == "format") {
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
                patterns[pattern];
                where = InPattern;
                blockLine = s.line;
            } else {
                Fail(s.line, head.column, "unknown statement '" + head.text + "'");
            }
        }
        if (where != Top) Fail(blockLine, 1, "this block has no 'end'");
        if (!format) Fail(statements[0].line, statements[0].tokens[0].column, kFormatFirst);
    }

    // Appends the steps' events with their waits to out; pending carries the
    // ticks not yet given to an event.
    void Flatten(const std::vector<Step> &steps, int transpose, std::vector<Event> &out, std::uint64_t &pending,
                 std::vector<std::string> &stack) const {
        for (const Step &step : steps) {
            switch (step.kind) {
            case Step::Wait: pending += step.ticks; break;
            case Step::Emit: {
                Event e = step.event;
                if (e.code < 128 && transpose != 0) {
                    const int note = int(e.code) + transpose;
                    if (note < 0 || note > 127)
                        Fail(step.line, step.column, "transposed note " + std::to_string(note) + " is outside 0 to 127");
                    e.code = std::uint8_t(note);
                }
                // Gaps longer than one delta byte are bridged by pure waits.
                while (pending > 255) {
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
                for (const std::string &open : stack)
                    if (open == step.pattern) Fail(step.line, step.column, "pattern " + step.pattern + " plays itself");
                stack.push_back(step.pattern);
                for (int r = 0; r < step.repeat; ++r) Flatten(it->second, transpose + step.transpose, out, pending, stack);
                stack.pop_back();
                break;
            }
            }
        }
    }

    void Resolve() {
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            std::uint64_t pending = 0;
            std::vector<std::string> stack;
            Flatten(channelSteps[c], 0, result.song.streams[c], pending, stack);
            if (pending != 0) {
                const Step &last = channelSteps[c].back();
                Fail(last.line, last.column, "channel " + std::to_string(c) + " ends with a wait that no event follows");
            }
        }
    }
};

}  // namespace

SongText ParseSongText(const std::string &text) {
    Parser parser;
    parser.Parse(Lex(text));
    parser.Resolve();
    return parser.result;
}

}  // namespace trackfile
