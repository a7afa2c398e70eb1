// The song text's parser: statements into a song description, with patterns,
// waits and names resolved.
#include <algorithm>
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

// One statement of a channel or pattern, read but not yet laid out in time.
struct Step {
    enum Kind { Wait, Emit, Play, Also } kind;
    bool ahead = false;        // Also: an ahead line
    std::uint32_t ticks = 0;   // Wait; Also: ticks between its values
    trackfile::Event event{};  // Emit (delta unused); Also: the event
    std::string pattern;       // Play
    std::vector<int> transpositions{0};  // Play: once each, in turn, the whole run `repeat` times
    int repeat = 1;
    std::vector<int> values;   // Also: an argument per step, -1 for none
    // Set by Parse on the first step that a stream statement appended. Flatten moves the
    // statement's start and number only at such a step, so a steps line of ten cells counts as one
    // statement, and an also line after it begins at its first cell.
    bool startsStatement = false;  // the first step of its statement
    int line = 0;
    int column = 0;
};

constexpr const char *kFormatFirst = "the song-text line must be followed by 'format compact1|compact2|extended'";

// An entry at its tick, and where it goes among the entries of that tick:
// after those of earlier statements (`statement` counts them in the order
// they are laid out), and within one statement an `ahead` line's entries
// before the statement's own and an `also` line's after them, two such lines
// in the order written. An also line stands beside the last statement laid
// out before it, so beside everything a `play` before it played.
struct Timed {
    std::uint64_t tick;
    std::uint64_t statement;
    std::int64_t lane;  // 0 for the statement's own entries, below for ahead, above for also
    Event event;
};

// Taken from the lane count for an ahead line, which makes its lane negative while keeping the
// written order: the ahead lines counted 2 and 5 get 2 - 2^40 and 5 - 2^40, both below 0 and still
// in order. This holds as long as a channel lays out fewer than 2^40 such lines.
inline constexpr std::int64_t AHEAD_LANES = std::int64_t(1) << 40;

// What Flatten carries through a channel and the patterns it plays.
struct Layout {
    std::vector<Timed> entries;
    std::uint64_t statements = 0;  // statements laid out so far
    std::int64_t lanes = 0;        // also and ahead lines so far
    std::vector<std::string> stack;  // the patterns being played
};

// Works in two passes. Parse checks the statements and gathers each block's steps, with no times;
// Resolve then lays out each channel through Flatten and writes its stream. Pattern names are
// looked up only in the second pass, so a channel may play a pattern defined further down. Code
// after a Fail, such as the use of *format, relies on Fail not returning.
struct Parser {
    std::optional<ImageFormat> format;
    SongText result;
    std::vector<Step> channelSteps[synth::CHANNEL_COUNT];
    bool channelSeen[synth::CHANNEL_COUNT] = {};
    std::map<std::string, std::vector<Step>> patterns;
    std::map<std::string, int> patternLines;
    std::uint32_t grid = 0;  // ticks of one step, once `grid` has set it
    // The entry `each-note` puts after every note of the block being read.
    std::optional<Event> eachNote;

    // The step length is copied into the steps as they are read, so the grid statement has to come
    // before the first block line that counts steps. Zero can stand for unset because the grid
    // statement accepts 1 to 65535.
    std::uint32_t Grid(const Statement &s) const {
        if (grid == 0) Fail(s.line, s.tokens[0].column, s.tokens[0].text + " counts steps: set 'grid TICKS' first");
        return grid;
    }

    // A note by name, EV_NAME or off (EV_NOTE_OFF), with :ARGUMENT, as a steps
    // line writes them; nothing if the text is none of these.
    std::optional<Event> CellEntry(const Statement &s, const std::string &text, int column) const {
        // Without a colon, find gives npos and substr takes the whole text. With one, the argument
        // is read as a token of its own, so that an error can point at it: in C-4:300 at column 10
        // the colon is at index 3 and the argument's token starts at column 14.
        const std::size_t colon = text.find(':');
        const std::string name = text.substr(0, colon);
        Event e{};
        if (const auto note = ParseNoteName(name)) {
            e.code = *note;
        } else if (name == "off") {
            e.code = synth::EV_NOTE_OFF;
        } else if (name.rfind("EV_", 0) == 0) {
            const auto code = EventCode(name, Format(s));
            if (!code) Fail(s.line, column, name + " is not an event of the " + std::string(ImageFormatName(*format)) + " format");
            e.code = *code;
        } else {
            return std::nullopt;
        }
        if (colon != std::string::npos)
            e.argument = std::uint8_t(
                Integer(Token{text.substr(colon + 1), column + int(colon) + 1, false}, s.line, 0, 255, "an argument"));
        return e;
    }

    // steps CELL CELL ...: one cell a step of the grid, `.` for none, else
    // entries joined by +.
    void StepsLine(const Statement &s, std::vector<Step> &out) const {
        const std::uint32_t ticks = Grid(s);
        if (s.tokens.size() < 2) Fail(s.line, s.tokens[0].column, "steps needs at least one step");
        // Each cell ends with a wait of one grid step, the last one too, so the next statement
        // starts after the whole line. With grid 6, the line steps C-4 . E-4 puts notes at ticks 0
        // and 12 from its start and moves time on by 18.
        for (std::size_t i = 1; i < s.tokens.size(); ++i) {
            const Token &cell = s.tokens[i];
            if (cell.text != ".") {
                std::size_t from = 0;
                for (;;) {
                    const std::size_t plus = cell.text.find('+', from);
                    const std::string part = cell.text.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
                    const int column = cell.column + int(from);
                    const auto e = CellEntry(s, part, column);
                    if (!e) Fail(s.line, column, "a step holds notes, off and EV_ events (NAME:ARGUMENT), not '" + part + "'");
                    Emit(s.line, column, *e, out);
                    if (plus == std::string::npos) break;
                    from = plus + 1;
                }
            }
            Step wait;
            wait.kind = Step::Wait;
            wait.ticks = ticks;
            wait.line = s.line;
            wait.column = cell.column;
            out.push_back(wait);
        }
    }

    // also|ahead EV_NAME values V V ... | ramp A B [C ...] over STEPS: an
    // entry a step from where the statement before it began, beside it.
    Step AlsoLine(const Statement &s) const {
        Step step;
        step.kind = Step::Also;
        step.ahead = s.tokens[0].text == "ahead";
        step.line = s.line;
        step.column = s.tokens[0].column;
        step.ticks = Grid(s);
        if (s.tokens.size() < 4) Fail(s.line, step.column, s.tokens[0].text + " needs an event, then values ... or ramp ... over N");
        const auto e = CellEntry(s, s.tokens[1].text, s.tokens[1].column);
        if (!e || e->code < 128 || s.tokens[1].text.find(':') != std::string::npos)
            Fail(s.line, s.tokens[1].column, s.tokens[0].text + " needs an event name, not '" + s.tokens[1].text + "'");
        step.event = *e;
        const std::string &how = s.tokens[2].text;
        if (how == "values") {
            // A dot keeps its place in time: -1 makes Flatten add no entry for that step, yet the
            // values after it still fall one grid step later each.
            for (std::size_t i = 3; i < s.tokens.size(); ++i)
                step.values.push_back(s.tokens[i].text == "." ? -1 : int(Integer(s.tokens[i], s.line, 0, 255, "a value")));
        } else if (how == "ramp") {
            const std::size_t over = s.tokens.size() - 2;
            // The shortest form has seven tokens, as in also EV_NAME ramp A B over N, where over
            // is at index 5 and the points are at 3 and 4. The check further up leaves at least
            // four tokens, so the subtraction cannot wrap.
            if (s.tokens.size() < 7 || s.tokens[over].text != "over")
                Fail(s.line, s.tokens[2].column, "ramp needs two values or more, then over STEPS");
            // Two steps at least, because the position of a step is divided by steps - 1.
            const long long steps = Integer(s.tokens[over + 1], s.line, 2, 1 << 20, "a number of steps");
            std::vector<long long> points;
            for (std::size_t i = 3; i < over; ++i) points.push_back(Integer(s.tokens[i], s.line, 0, 255, "a value"));
            // Straight lines between the points, spread evenly over the steps,
            // each value rounded to the nearest (halves up).
            const long long segments = static_cast<long long>(points.size()) - 1;
            // ramp 0 100 50 over 5 has 2 segments and den 4. For k = 3, num is 6, so seg is 1 and
            // frac is 2, halfway from 100 to 50, and the value is (2 * (400 - 100) + 4) / 8 = 75.
            for (long long k = 0; k < steps; ++k) {
                const long long num = k * segments, den = steps - 1;  // position k/(steps-1) of the whole
                // At the last step num / den equals segments, one past the last segment. The min
                // keeps seg on the last one with frac equal to den, which gives exactly the final
                // point and keeps points[seg + 1] in range.
                const long long seg = std::min(num / den, segments - 1);
                const long long a = points[std::size_t(seg)], b = points[std::size_t(seg + 1)];
                const long long frac = num - seg * den;  // within the segment, in 1/den
                // Adding den before dividing by 2 * den rounds to the nearest: in ramp 0 10 over
                // 5, step 1 is 2.5 and gives (2 * 10 + 4) / 8 = 3. The sum never falls below zero,
                // since the points are 0 to 255 and frac is at most den, so the truncating
                // division rounds down.
                step.values.push_back(int((2 * (a * den + (b - a) * frac) + den) / (2 * den)));
            }
        } else {
            Fail(s.line, s.tokens[2].column, s.tokens[0].text + " takes values ... or ramp ... over N, not '" + how + "'");
        }
        return step;
    }

    // An entry, and after a note the block's each-note entry.
    void Emit(int line, int column, Event e, std::vector<Step> &out) const {
        Step step;
        step.kind = Step::Emit;
        step.line = line;
        step.column = column;
        step.event = e;
        out.push_back(step);
        // The each-note entry is a separate step that does not start a statement, so it shares the
        // note's tick, statement number and lane, and stays behind the note when Resolve sorts.
        // Codes from 128 up get no such entry.
        if (e.code < 128 && eachNote) {
            step.event = *eachNote;
            out.push_back(step);
        }
    }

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

    // A stream statement's steps appended to out; false if the statement is
    // something else.
    bool StreamStep(const Statement &s, std::vector<Step> &out) {
        const Token &head = s.tokens[0];
        Step step;
        step.line = s.line;
        step.column = head.column;
        if (head.text == "wait" || head.text == "rest") {
            if (s.tokens.size() != 2) Fail(s.line, head.column, head.text + " needs one number");
            step.kind = Step::Wait;
            step.ticks = std::uint32_t(Integer(s.tokens[1], s.line, 0, 1 << 24, head.text == "wait" ? "a wait" : "a rest"));
            if (head.text == "rest") step.ticks *= Grid(s);
            out.push_back(step);
            return true;
        }
        if (head.text == "steps") {
            StepsLine(s, out);
            return true;
        }
        if (head.text == "also" || head.text == "ahead") {
            out.push_back(AlsoLine(s));
            return true;
        }
        // Changes only how later notes are read and appends no step. An also line after it
        // therefore still stands beside the statement before the each-note line. The setting lasts
        // until the next each-note or the start of another block.
        if (head.text == "each-note") {
            if (s.tokens.size() == 2 && s.tokens[1].text == "none") {
                eachNote.reset();
                return true;
            }
            if (s.tokens.size() < 2 || s.tokens.size() > 3) Fail(s.line, head.column, "each-note needs an event and its argument, or none");
            const auto e = CellEntry(s, s.tokens[1].text, s.tokens[1].column);
            if (!e || e->code < 128 || s.tokens[1].text.find(':') != std::string::npos)
                Fail(s.line, s.tokens[1].column, "each-note needs an event name, not '" + s.tokens[1].text + "'");
            eachNote = Event{0, e->code, Argument(s, 2).value_or(0)};
            return true;
        }
        if (head.text == "play") {
            if (s.tokens.size() < 2) Fail(s.line, head.column, "play needs a pattern name");
            step.kind = Step::Play;
            step.pattern = s.tokens[1].text;
            // Drops the default single 0 so that the listed transpositions replace it; with none
            // listed, the 0 is put back below, since an empty list would play nothing. For
            // example, play P +0 +5 x2 runs P four times, moved by 0, 5, 0 and 5.
            step.transpositions.clear();
            for (std::size_t i = 2; i < s.tokens.size(); ++i) {
                const Token &t = s.tokens[i];
                if (!t.text.empty() && (t.text[0] == '+' || t.text[0] == '-')) {
                    const std::string digits = t.text.substr(1);
                    const int by = int(Integer(Token{digits, t.column + 1, false}, s.line, 0, 127, "a transposition"));
                    step.transpositions.push_back(t.text[0] == '-' ? -by : by);
                } else if (!t.text.empty() && t.text[0] == 'x') {
                    step.repeat = int(Integer(Token{t.text.substr(1), t.column + 1, false}, s.line, 1, 65536, "a repeat"));
                } else {
                    Fail(s.line, t.column, "play takes +N or -N (transpose) and xN (repeat), not '" + t.text + "'");
                }
            }
            if (step.transpositions.empty()) step.transpositions.push_back(0);
            out.push_back(step);
            return true;
        }
        Event e{};
        std::size_t argumentAt = 1;
        if (const auto note = ParseNoteName(head.text)) {
            e.code = *note;
        } else if (head.text == "note" || head.text == "event") {
            // The word note takes only codes 0 to 127, event takes any byte. Since Emit and
            // Flatten look at the code alone, event 60 is treated as a note too: it gets the
            // each-note entry and is transposed.
            if (s.tokens.size() < 2) Fail(s.line, head.column, head.text + " needs a code");
            e.code = std::uint8_t(
                Integer(s.tokens[1], s.line, 0, head.text == "note" ? 127 : 255, head.text == "note" ? "a note" : "a code"));
            argumentAt = 2;
        } else if (head.text.rfind("EV_", 0) == 0) {
            const auto code = EventCode(head.text, Format(s));
            if (!code)
                Fail(s.line, head.column,
                     head.text + " is not an event of the " + std::string(ImageFormatName(*format)) + " format");
            e.code = *code;
        } else {
            return false;
        }
        e.argument = Argument(s, argumentAt).value_or(0);
        Emit(s.line, head.column, e, out);
        return true;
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
                // A waveform may be given by name or by number. The writer relies on the number
                // for values that have no name and for the resonant waveform outside the extended
                // format, where the name is refused.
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
        // The trailer comes into being with the first of title, author and comment. A text with
        // none of them leaves it unset, which is how a song without a trailer survives writing and
        // reading back.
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
                std::vector<Step> &steps = where == InChannel ? channelSteps[channel] : patterns[pattern];
                // The size before the call tells whether the statement added steps; only then is
                // there a first one to mark. An each-note line adds none.
                const std::size_t first = steps.size();
                if (StreamStep(s, steps)) {
                    if (first < steps.size()) steps[first].startsStatement = true;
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
            } else if (head.text == "grid") {
                if (grid != 0) Fail(s.line, head.column, "the grid is already set");
                if (s.tokens.size() != 2) Fail(s.line, head.column, "grid needs the ticks of one step");
                grid = std::uint32_t(Integer(s.tokens[1], s.line, 1, 65535, "the ticks of a step"));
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
                eachNote.reset();
                blockLine = s.line;
            } else if (head.text == "pattern") {
                Format(s);
                if (s.tokens.size() != 2) Fail(s.line, head.column, "pattern needs a name");
                pattern = s.tokens[1].text;
                if (patternLines.count(pattern)) Fail(s.line, s.tokens[1].column, "pattern " + pattern + " is defined twice");
                patternLines[pattern] = s.line;
                // Creates the entry even if the block stays empty, so that playing an empty
                // pattern finds it and lays out nothing.
                patterns[pattern];
                where = InPattern;
                eachNote.reset();
                blockLine = s.line;
            } else {
                Fail(s.line, head.column, "unknown statement '" + head.text + "'");
            }
        }
        if (where != Top) Fail(blockLine, 1, "this block has no 'end'");
        if (!format) Fail(statements[0].line, statements[0].tokens[0].column, kFormatFirst);
    }

    // Lays the steps out in time from `tick` on, appending their entries to
    // out; returns the tick after the last step. An also line begins where
    // the statement before it began.
    std::uint64_t Flatten(const std::vector<Step> &steps, int transpose, std::uint64_t tick, Layout &layout) const {
        // A nested call starts from the tick it is given and the last statement number in use, so
        // an also line that opens a pattern has a place to begin before any statement of that
        // pattern.
        std::uint64_t statementStart = tick;
        std::uint64_t statement = layout.statements;  // the one being laid out
        for (const Step &step : steps) {
            // An also line does not move the start, so several in a row begin together at the
            // statement they accompany. Steps after the first of a statement do not move it
            // either.
            if (step.startsStatement && step.kind != Step::Also) {
                statementStart = tick;
                statement = ++layout.statements;
            }
            switch (step.kind) {
            case Step::Wait:
                tick += step.ticks;
                break;
            case Step::Emit: {
                Event e = step.event;
                // Transpositions of nested plays add up, and only the sum is checked against the
                // note range: note 120 moved by +12 and then by -12 in an inner play is fine,
                // while +12 alone gives 132 and fails. Events keep their codes.
                if (e.code < 128 && transpose != 0) {
                    const int note = int(e.code) + transpose;
                    if (note < 0 || note > 127)
                        Fail(step.line, step.column, "transposed note " + std::to_string(note) + " is outside 0 to 127");
                    e.code = std::uint8_t(note);
                }
                layout.entries.push_back({tick, statement, 0, e});
                break;
            }
            case Step::Also: {
                // If a play is statement 4 and its pattern lays out statements 5 to 7, an ahead
                // line after the play goes beside 4, so before everything played, and an also line
                // goes beside 7, so after it, where ticks are equal.
                const std::int64_t lane = ++layout.lanes - (step.ahead ? AHEAD_LANES : 0);
                // beside the statement before it, or after all that a play laid out
                const std::uint64_t beside = step.ahead ? statement : layout.statements;
                // Time does not move on here. From a start at tick 48 with a grid of 6, the values
                // 10 . 30 give entries at ticks 48 and 60, and the next statement still begins
                // where it would have without this line.
                for (std::size_t k = 0; k < step.values.size(); ++k)
                    if (step.values[k] >= 0)
                        layout.entries.push_back({statementStart + k * step.ticks, beside, lane,
                                                  Event{0, step.event.code, std::uint8_t(step.values[k])}});
                break;
            }
            case Step::Play: {
                const auto it = patterns.find(step.pattern);
                if (it == patterns.end()) Fail(step.line, step.column, "no pattern named " + step.pattern);
                // Looks at the whole chain of open patterns, so A playing B playing A is caught as
                // well as A playing itself; without it the recursion would not end.
                for (const std::string &open : layout.stack)
                    if (open == step.pattern) Fail(step.line, step.column, "pattern " + step.pattern + " plays itself");
                layout.stack.push_back(step.pattern);
                for (int r = 0; r < step.repeat; ++r)
                    for (const int by : step.transpositions) tick = Flatten(it->second, transpose + by, tick, layout);
                layout.stack.pop_back();
                break;
            }
            }
        }
        return tick;
    }

    void Resolve() {
        for (int c = 0; c < synth::CHANNEL_COUNT; ++c) {
            Layout layout;
            const std::uint64_t end = Flatten(channelSteps[c], 0, 0, layout);
            std::vector<Timed> &timed = layout.entries;
            // Stable, because entries with equal tick, statement and lane, such as the notes of a
            // chord in one cell and their each-note entries, have to stay in the order they were
            // read.
            std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) {
                if (a.tick != b.tick) return a.tick < b.tick;
                return a.statement != b.statement ? a.statement < b.statement : a.lane < b.lane;
            });
            // A stream holds time only as the delta before an entry, so a wait after the last one
            // could not be stored. Entries of an also line may lie beyond end, which is allowed.
            // Calling back() on the steps is valid here, as end is above 0 only if the channel has
            // steps.
            if (end > (timed.empty() ? 0 : timed.back().tick)) {
                const Step &last = channelSteps[c].back();
                Fail(last.line, last.column, "channel " + std::to_string(c) + " ends with a wait that no event follows");
            }
            std::uint64_t at = 0;
            std::vector<Event> &stream = result.song.streams[c];
            for (const Timed &t : timed) {
                // Gaps longer than one delta byte are bridged by pure waits.
                std::uint64_t gap = t.tick - at;
                // A gap of 255 still fits in one byte, so the loop stops there: 600 becomes two
                // bridges of 255 and a delta of 90, and 510 becomes one bridge and a delta of 255.
                // The writer folds them by the same rule.
                while (gap > 255) {
                    stream.push_back({255, 255, 0});
                    gap -= 255;
                }
                Event e = t.event;
                e.delta = std::uint8_t(gap);
                stream.push_back(e);
                at = t.tick;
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
