/*
 * Converts both ways between note numbers and names by splitting a number into semitone within the
 * octave and octave; for 0 to 127 each function undoes the other.
 */
#include "trackfile/note_names.h"

namespace trackfile {

namespace {
constexpr const char *kPitchClasses[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
}

std::string NoteName(std::uint8_t note) {
    return std::string(kPitchClasses[note % 12]) + std::to_string(note / 12 + 1);
}

std::optional<std::uint8_t> ParseNoteName(std::string_view text) {
    if (text.size() < 3 || text.size() > 4) return std::nullopt;  // "C-1" to "G-11"
    int pitchClass = -1;
    for (int i = 0; i < 12; ++i)
        if (text.substr(0, 2) == kPitchClasses[i]) pitchClass = i;
    if (pitchClass < 0) return std::nullopt;
    if (text[2] == '0') return std::nullopt;  // no octave 0, no leading zeros
    int octave = 0;
    for (char ch : text.substr(2)) {
        if (ch < '0' || ch > '9') return std::nullopt;
        octave = octave * 10 + (ch - '0');
    }
    // A-4 gives 3 * 12 + 9 = 45 and G-11 gives 127, while G#11 gives 128 and is refused below.
    const int note = (octave - 1) * 12 + pitchClass;
    if (note > 127) return std::nullopt;
    return std::uint8_t(note);
}

}  // namespace trackfile
