// The song text: building, writing back, and its error messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "synth/codes.h"
#include "trackfile/note_names.h"
#include "trackfile/song_text.h"
#include "trackfile/programs.h"

namespace {

using trackfile::Event;
using trackfile::ImageFormat;

// An error in the text is not caught here: SongTextError passes to the caller, which decides
// whether it means a failed test.
std::vector<std::uint8_t> Build(const std::string &text) {
    const auto song = trackfile::ParseSongText(text);
    return trackfile::EncodeImage(song.song, song.format);
}

// Image -> text -> image must give the same bytes.
void ExpectRoundTrip(const std::vector<std::uint8_t> &image, ImageFormat format, const std::string &what) {
    std::string problem;
    // The image has to be one that DecodeImage accepts, which is narrower than valid: it refuses
    // images whose streams are arranged in another way than EncodeImage lays them out, as
    // OtherArrangementsAreRefused checks.
    const auto song = trackfile::DecodeImage(image, format, &problem);
    // ASSERT_TRUE returns from this helper only, so the calling test goes on with its next image;
    // that return is also why the helper must be void.
    ASSERT_TRUE(song) << what << ": " << problem;
    const std::string text = trackfile::WriteSongText({format, *song});
    std::vector<std::uint8_t> again;
    try {
        again = Build(text);
    } catch (const trackfile::SongTextError &e) {
        // The line and column point into the text WriteSongText has just made, so this failure
        // means that the writer and the parser disagree.
        FAIL() << what << ": line " << e.line << ":" << e.column << ": " << e.what();
    }
    // Comparing inside EXPECT_TRUE keeps the byte vectors out of a failure message; what has to
    // identify the image by itself.
    EXPECT_TRUE(again == image) << what;
}

TEST(SongText, ShippedImagesRoundTrip) {
    for (const trackfile::Program &p : trackfile::PROGRAMS) {
        ExpectRoundTrip(std::vector<std::uint8_t>(p.image->bytes, p.image->bytes + p.image->length), p.format, p.name);
    }
}

// Random valid images: every header byte random (floats of any bit pattern,
// NaNs and negative zero among them), random streams ending in EV_END, with
// long gaps bridged by pure waits and pure waits of every other kind.
TEST(SongText, RandomImagesRoundTrip) {
    // The seed is fixed and the generator's sequence is set by the standard, so a round that fails
    // will fail again on the next run. Adding or removing a draw anywhere in the loops changes all
    // the images after it.
    std::mt19937 random(20261216);
    for (ImageFormat format : {ImageFormat::Compact1, ImageFormat::Compact2, ImageFormat::Extended}) {
        for (int round = 0; round < 40; ++round) {
            trackfile::SongDescription song;
            auto *header = reinterpret_cast<std::uint8_t *>(&song.header);
            for (std::size_t i = 0; i < sizeof song.header; ++i) header[i] = std::uint8_t(random());
            for (int c = 0; c < 16; ++c) {
                // About a third of the channels stay wholly empty, without even an EV_END, so
                // unused channels are covered next to used ones.
                if (random() % 3 == 0) continue;
                // n may be 0, which leaves a stream that holds its closing entry alone.
                const int n = int(random() % 60);
                for (int i = 0; i < n; ++i) {
                    // One entry in ten is the full wait {255, 255, 0}, four in ten have a short
                    // delta of 0 to 3, and the other half take any delta. The draws sit in braces,
                    // which are evaluated left to right, so delta, code and argument get the same
                    // values with every compiler.
                    const unsigned kind = random() % 10;
                    if (kind == 0) song.streams[c].push_back({255, 255, 0});
                    else song.streams[c].push_back({std::uint8_t(kind < 5 ? random() % 4 : random()),
                                                    std::uint8_t(random()), std::uint8_t(random())});
                }
                // The closing entry has a random delta and argument too, so the text has to carry
                // both for the bytes to match.
                song.streams[c].push_back({std::uint8_t(random()), synth::EV_END, std::uint8_t(random())});
            }
            // Half of the images that can have a trailer get one. Its texts hold what a quoted
            // string could lose: a quote, a backslash before a t, a newline, a zero byte and a
            // comment sign. The middle text is given its length, 3, because otherwise it would end
            // at its leading zero byte.
            if (trackfile::HasTrailer(format) && random() % 2)
                song.trailer = trackfile::Trailer{"T\"i\\tle\n", std::string("\0\xff\x01", 3), "comment # not one"};
            ExpectRoundTrip(trackfile::EncodeImage(song, format), format, "random " + std::to_string(round));
        }
    }
}

TEST(SongText, OtherArrangementsAreRefused) {
    trackfile::SongDescription song;
    // Both streams have two entries, so each has two delta bytes and the two runs can trade places
    // byte for byte below.
    song.streams[0] = {{0, synth::EV_TEMPO, 125}, {1, synth::EV_END, 0}};
    song.streams[2] = {{0, 40, 64}, {1, synth::EV_END, 0}};
    auto image = trackfile::EncodeImage(song, ImageFormat::Compact1);
    std::string problem;
    // The untouched image must be accepted first, or the refusal after the swap would prove
    // nothing about the arrangement.
    ASSERT_TRUE(trackfile::DecodeImage(image, ImageFormat::Compact1, &problem));
    // Swap the two channels' delta streams: still a valid image, not ours.
    synth::SongHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    // Offsets and bytes are exchanged together, so each channel still reads the deltas it had,
    // only from another place. The header is edited in a copy and written back with memcpy, as the
    // byte buffer need not be aligned for it.
    std::swap(h.deltaStreamOffset[0], h.deltaStreamOffset[2]);
    std::swap(image[836], image[838]);
    std::swap(image[837], image[839]);
    std::memcpy(image.data(), &h, sizeof h);
    EXPECT_FALSE(trackfile::DecodeImage(image, ImageFormat::Compact1, &problem));
    EXPECT_NE(problem, "");
    // A byte after the trailer.
    auto longer = trackfile::EncodeImage(song, ImageFormat::Compact1);
    longer.push_back(0);
    EXPECT_FALSE(trackfile::DecodeImage(longer, ImageFormat::Compact1, &problem));
    EXPECT_NE(problem.find("trailer"), std::string::npos) << problem;
}

TEST(SongText, PatternsWaitsAndNames) {
    const auto song = trackfile::ParseSongText(R"(# a comment line
song-text 2
format extended
title "Tiny"   # trailing comment

pattern riff
  C-5 64; wait 2; D#5 32
  wait 1
end

pattern twice
  play riff x2
end

channel 1
  initialWaveform resonant
  route 0x88
  pan 7
  mixLevel 0.5
  EV_TEMPO 150
  play twice +12
  wait 600; note 0 10
  event 200 1; EV_SELF_MOD 255; EV_END
end
)");
    // Extended is needed for this text: the table of mistakes below expects both EV_SELF_MOD and
    // the resonant waveform to be refused in compact1.
    EXPECT_EQ(song.format, ImageFormat::Extended);
    EXPECT_EQ(song.song.header.initialWaveform[1], synth::WAVE_RESONANT);
    EXPECT_EQ(song.song.header.route[1], 0x88);
    // 0.5 has an exact binary value, so the float can be compared for equality.
    EXPECT_EQ(song.song.header.mixLevel[1], 0.5f);
    EXPECT_EQ(song.song.trailer->title, "Tiny");
    // A wait at the end of a pattern is not lost but added to the delta of whatever comes next.
    // The second riff therefore starts with delta 1, and the last riff's 1 joins the 600 after it:
    // 601 = 255 + 255 + 91, two full waits and a note with delta 91. The +12 given to twice also
    // reaches the riff inside it, so D#5 goes from 51 to 63.
    const std::vector<std::tuple<int, int, int>> expected = {
        {0, synth::EV_TEMPO, 150},
        {0, 60, 64}, {2, 63, 32},           // C-5 is 48, up an octave
        {1, 60, 64}, {2, 63, 32},
        {255, 255, 0}, {255, 255, 0}, {91, 0, 10},  // 1 + 600 ticks, bridged
        {0, 200, 1}, {0, synth::EV_SELF_MOD, 255}, {0, synth::EV_END, 0}};
    std::vector<std::tuple<int, int, int>> got;
    // The fields are widened to int so that a failure prints them as numbers; 8-bit values would
    // print as characters.
    for (const Event &e : song.song.streams[1]) got.emplace_back(e.delta, e.code, e.argument);
    EXPECT_EQ(got, expected);
}

// A grid of 4 ticks: steps lines, also and ahead lines beside them (values with
// gaps, a ramp through three points, rounded halves up), each-note inside
// its own block only, and a pattern played at several transpositions.
TEST(SongText, StepsAlsoLinesAndEachNote) {
    // A steps line moves time on by 4 ticks for each of its steps, a rest likewise, while a plain
    // note takes no time. The also and ahead lines start at the tick where the line above them
    // started and do not move time themselves.
    const auto song = trackfile::ParseSongText(R"(song-text 2
format compact1
grid 4

pattern hit
  each-note EV_PHASE 0
  steps C-3:40 .
end

channel 0
  EV_TEMPO 125
  steps C-5:64 . off+EV_VOLUME:7 D-5
  also EV_PITCH values 9 . 11
  ahead EV_PAN values . . 4
  rest 1
  play hit +7 -12 x2
  A-4 1
  also EV_CUTOFF_A ramp 0 9 1 over 5
  each-note EV_BEND_UP 3
  steps B-4:2
  each-note none
  A-4 5; EV_END
end
)");
    // Adding up the deltas puts A-4 at tick 52: four hits of 8 ticks follow tick 20. The ramp's
    // five values fall on ticks 52, 56, 60, 64 and 68, with 4.5 rounded to 5 both ways. B-4 also
    // starts at 52 and takes one step, so the last A-4 and EV_END are at 56, and the ramp's last
    // three values come after EV_END in the stream. Only B-4 gets EV_BEND_UP, as it alone stands
    // between the each-note line and each-note none.
    const std::vector<std::tuple<int, int, int>> expected = {
        {0, synth::EV_TEMPO, 125},
        {0, 48, 64}, {0, synth::EV_PITCH, 9},                       // tick 0: the line's own entry first
        {8, synth::EV_PAN, 4},                                       // tick 8: ahead of the line's,
        {0, synth::EV_NOTE_OFF, 0}, {0, synth::EV_VOLUME, 7}, {0, synth::EV_PITCH, 11},  // then also
        {4, 50, 0},                                                  // tick 12, then a step and a rest
        {8, 31, 40}, {0, synth::EV_PHASE, 0},                        // tick 20: up a fifth,
        {8, 12, 40}, {0, synth::EV_PHASE, 0},                        // down an octave,
        {8, 31, 40}, {0, synth::EV_PHASE, 0},                        // and both again
        {8, 12, 40}, {0, synth::EV_PHASE, 0},
        {8, 45, 1}, {0, synth::EV_CUTOFF_A, 0},                      // tick 44: the ramp 0 5 9 5 1 beside A-4,
        {0, 47, 2}, {0, synth::EV_BEND_UP, 3},                       // before the statements after it
        {4, synth::EV_CUTOFF_A, 5}, {0, 45, 5}, {0, synth::EV_END, 0},
        {4, synth::EV_CUTOFF_A, 9}, {4, synth::EV_CUTOFF_A, 5}, {4, synth::EV_CUTOFF_A, 1}};
    std::vector<std::tuple<int, int, int>> got;
    for (const Event &e : song.song.streams[0]) got.emplace_back(e.delta, e.code, e.argument);
    EXPECT_EQ(got, expected);
}

TEST(SongText, MistakesAreNamedWithTheirPlace) {
    // Lines and columns count from 1, and the column is that of the word at fault: in "  C-5 300"
    // the argument is at 7. A missing end is reported where its block opens. A note that a
    // transposition takes out of range is reported at the note inside the pattern, not at the
    // play: G-11 is 127, and +12 makes it 139.
    const struct {
        const char *text;
        int line, column;
        const char *mentions;
    } cases[] = {
        {"song-text 2\nchannel 0\nend\n", 2, 1, "format"},
        {"song-text 2\nformat compact3\n", 2, 8, "compact3"},
        {"song-text 2\nformat compact1\nchannel 16\nend\n", 3, 9, "0 to 15"},
        {"song-text 2\nformat compact1\nchannel 0\n  C-5 300\nend\n", 4, 7, "argument"},
        {"song-text 2\nformat compact1\nchannel 0\n  EV_SELF_MOD 1\nend\n", 4, 3, "EV_SELF_MOD"},
        {"song-text 2\nformat compact1\nchannel 0\n  H-4 1\nend\n", 4, 3, "H-4"},
        {"song-text 2\nformat compact1\nchannel 0\n  pan 256\nend\n", 4, 7, "pan"},
        {"song-text 2\nformat compact1\nchannel 0\n  busSend loud\nend\n", 4, 11, "loud"},
        {"song-text 2\nformat compact1\nchannel 0\n  play nothing\nend\n", 4, 3, "nothing"},
        {"song-text 2\nformat compact1\npattern p\n  play p\nend\nchannel 0\n  play p\nend\n", 4, 3, "plays itself"},
        {"song-text 2\nformat compact1\npattern p\n  G-11 1\nend\nchannel 0\n  play p +12\nend\n", 4, 3, "outside 0 to 127"},
        {"song-text 2\nformat compact1\nchannel 0\n  C-5 1; wait 3\nend\n", 4, 10, "ends with a wait"},
        {"song-text 2\nformat compact1\nchannel 0\n  C-5 1\n", 3, 1, "end"},
        {"song-text 2\nformat compact2\ntitle \"x\"\n", 3, 1, "compact2"},
        {"song-text 2\nformat compact1\ntitle \"open\n", 3, 7, "quote"},
        {"song-text 2\nformat compact1\nchannel 0\n  initialWaveform resonant\nend\n", 4, 19, "resonant"},
        {"song-text 2\nformat compact1\nchannel 0\nend\nchannel 0\nend\n", 5, 9, "twice"},
        // The version line: first, once, and the one version there is.
        {"", 1, 1, "song-text 2"},
        {"# a comment\n\n  format compact1\n", 3, 3, "song-text 2"},
        {"format compact1\nsong-text 2\n", 1, 1, "song-text 2"},
        {"\"song-text\" 2\nformat compact1\n", 1, 1, "song-text 2"},
        {"song-text\nformat compact1\n", 1, 1, "version number"},
        {"song-text 2 2\nformat compact1\n", 1, 1, "version number"},
        {"song-text 1\nformat compact1\n", 1, 11, "version '1'"},
        {"song-text 3; format compact1\n", 1, 11, "version '3'"},
        {"song-text 02\nformat compact1\n", 1, 11, "version '02'"},
        {"song-text 2\nformat compact1\nsong-text 2\n", 3, 1, "first statement"},
        {"song-text 2\n", 1, 1, "format"},
        // Steps, rests and also lines.
        {"song-text 2\nformat compact1\nchannel 0\n  steps C-5 .\nend\n", 4, 3, "grid"},
        {"song-text 2\nformat compact1\ngrid 0\n", 3, 6, "ticks of a step"},
        {"song-text 2\nformat compact1\ngrid 4\ngrid 4\n", 4, 1, "already"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  steps C-5 . wait\nend\n", 5, 15, "'wait'"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  steps C-5+D-5:300\nend\n", 5, 17, "argument"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  steps . EV_SELF_MOD:1\nend\n", 5, 11, "EV_SELF_MOD"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  also C-5 values 1 2\nend\n", 5, 8, "event name"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  also EV_VOLUME ramp 1 2 in 4\nend\n", 5, 18, "over"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  also EV_VOLUME ramp 1 2 over 1\nend\n", 5, 32, "steps"},
        {"song-text 2\nformat compact1\ngrid 4\nchannel 0\n  also EV_VOLUME slide 1 2\nend\n", 5, 18, "'slide'"},
        {"song-text 2\nformat compact1\nchannel 0\n  each-note C-5 1\nend\n", 4, 13, "event name"},
    };
    for (const auto &c : cases) {
        try {
            trackfile::ParseSongText(c.text);
            // Reached only if nothing was thrown. ADD_FAILURE does not return, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const trackfile::SongTextError &e) {
            EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.what();
            EXPECT_EQ(e.column, c.column) << c.text << " -> " << e.what();
            // Only a fragment is looked for, so a message may be reworded as long as it keeps the
            // telling words.
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

// A-4 is note 45, 440 Hz: C-1 is note 0 and G-11 note 127. Every note's name
// reads back as the note; nothing else reads as a note.
TEST(SongText, NoteNames) {
    for (int note = 0; note < 128; ++note) {
        const std::string name = trackfile::NoteName(std::uint8_t(note));
        // Comparing with a filled optional makes a name that does not parse a plain mismatch,
        // where reading its value would be undefined.
        EXPECT_EQ(trackfile::ParseNoteName(name), std::optional<std::uint8_t>(note)) << name;
    }
    // A note is 12 * (octave - 1) plus its semitone, so C-5 is 48 and G-11 is 120 + 7 = 127. G#11
    // would be 128, one past the range, and octaves start at 1, which rules out C-0 and B-0.
    // Leading zeros, flats, small letters and E# are refused as well.
    const struct {
        const char *name;
        int note;  // -1: not a note
    } cases[] = {
        {"C-1", 0}, {"C#1", 1}, {"B-1", 11}, {"C-2", 12}, {"A-3", 33}, {"A-4", 45}, {"C-5", 48}, {"B-10", 119},
        {"C-11", 120}, {"G-11", 127},
        {"G#11", -1}, {"C-12", -1}, {"C-99", -1}, {"C-0", -1}, {"B-0", -1}, {"A-04", -1}, {"C-01", -1},
        {"C-100", -1}, {"C-", -1}, {"C-1x", -1}, {"C--1", -1}, {"C-+1", -1}, {"H-4", -1}, {"c-4", -1},
        {"E#4", -1}, {"Db4", -1}, {"C4", -1},
    };
    for (const auto &c : cases) {
        const auto note = trackfile::ParseNoteName(c.name);
        if (c.note < 0) {
            // The message is evaluated only when the check fails, which is when note holds a
            // value, so reading it here is well defined.
            EXPECT_FALSE(note) << c.name << " read as " << int(*note);
        } else {
            EXPECT_EQ(note, std::optional<std::uint8_t>(c.note)) << c.name;
            // The way back shows that an accepted name is also the one NoteName writes, so no
            // second spelling slips in.
            EXPECT_EQ(trackfile::NoteName(std::uint8_t(c.note)), c.name);
        }
    }
}

// A text from before the version line named A-3 = 440 Hz. It is refused at
// its first statement with what to change, rather than built an octave low;
// changed as the message says, it builds the notes it meant.
TEST(SongText, OlderTextsAreRefusedWithWhatToChange) {
    const std::string older = "# an older text\n\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  A-3 64; G-10 1\n  EV_END\nend\n";
    try {
        trackfile::ParseSongText(older);
        ADD_FAILURE() << "accepted";
    } catch (const trackfile::SongTextError &e) {
        // The comment and the blank line are not statements, so the error is at the format line,
        // the third.
        EXPECT_EQ(e.line, 3);
        EXPECT_EQ(e.column, 1);
        const std::string message = e.what();
        for (const char *words : {"must begin with 'song-text 2'", "A-3 = 440 Hz", "every note name moved up one octave"})
            EXPECT_NE(message.find(words), std::string::npos) << message;
    }
    const auto song = trackfile::ParseSongText(
        "song-text 2\nformat compact2\nchannel 0\n  EV_TEMPO 125\n  A-4 64; G-11 1\n  EV_END\nend\n");
    // This has to stop the test if it fails, because the lines below index into the stream. The
    // four entries are the tempo, the two notes and EV_END.
    ASSERT_EQ(song.song.streams[0].size(), 4u);
    // A-4 gives 45; the old spelling, A-3, would now give 33, twelve semitones lower.
    EXPECT_EQ(song.song.streams[0][1].code, 45);
    EXPECT_EQ(song.song.streams[0][2].code, 127);
}

// dump's text begins with the version line and names notes as build reads them.
TEST(SongText, WrittenTextsBeginWithTheVersionLine) {
    trackfile::SongDescription song;
    song.streams[0] = {{0, synth::EV_TEMPO, 125}, {0, 0, 1}, {1, 45, 2}, {1, 127, 3}, {1, synth::EV_END, 0}};
    const std::string text = trackfile::WriteSongText({ImageFormat::Compact2, song});
    std::istringstream lines(text);
    std::string first;
    // Comments and blank lines may come before the version line. If the text held nothing else,
    // first would end up blank or a comment, and the check below would fail.
    while (std::getline(lines, first) && (first.empty() || first[0] == '#')) {
    }
    EXPECT_EQ(first, "song-text 2") << text;
    // The newlines at both ends make each entry match a whole line, so "C-1 1" cannot be found
    // inside "C-1 10". They also show that a delta of 0 is written without a wait and a delta of 1
    // as "wait 1;" before the note.
    for (const char *entry : {"\n  C-1 1\n", "\n  wait 1; A-4 2\n", "\n  wait 1; G-11 3\n"})
        EXPECT_NE(text.find(entry), std::string::npos) << entry << " in\n" << text;
}

}  // namespace

namespace {

// The example in the format's documentation builds.
TEST(SongText, DocumentedExampleBuilds) {
    std::ifstream doc(std::string(PROJECT_SOURCE_DIR) + "/docs/song-format.md");
    const std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    // This finds the first fence with nothing after it on its line, so the example must be the
    // document's first fenced block and carry no language tag. If the document cannot be opened,
    // the text is empty and the next check stops the test.
    const std::size_t start = text.find("```\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("```\n", start + 4);
    // The 4 is the length of the fence, three marks and a newline; it is skipped at the start and
    // taken off the length again.
    const auto song = trackfile::ParseSongText(text.substr(start + 4, end - start - 4));
    EXPECT_EQ(song.song.streams[0].size(), 3u + 8u * 4u + 1u);  // tempo twice, loop, 8 arpeggios, end
    EXPECT_EQ(song.song.trailer->title, "Tiny");
}

}  // namespace
