// The six programs as the tools see them: which image each one carries, which
// engine plays it, how many frames its player renders per buffer and whether
// playback starts with a fade-in block. Rendering a program's image with its
// engine in blocks of framesPerBuffer, from a state set up as its player sets
// it up, gives exactly what the program plays.
#pragma once

#include <cstdint>
#include <string_view>

#include "trackfile/images.h"

namespace trackfile {

enum class Engine : std::uint8_t {
    Compact1,       // compact::rev1          (synth/compact/rev1.h)
    Compact1Tune6,  // compact::rev1_tune6    (synth/compact/rev1_tune6.h)
    Compact2,       // compact::rev2          (synth/compact/rev2.h)
    Extended,       // extended               (synth/extended/)
};

struct Program {
    const char *name;               // "tune1" ... "tune6"
    const SongImage *image;
    Engine engine;
    std::int32_t framesPerBuffer;   // 4096 compact, 2048 extended
    // The extended programs set playing = 0, playRequest = 1 before the first
    // buffer, which the engine then fades in.
    bool startsWithFade;
};

inline constexpr int PROGRAM_COUNT = 6;
extern const Program PROGRAMS[PROGRAM_COUNT];

// The program of that name, or null.
const Program *FindProgram(std::string_view name);

}  // namespace trackfile
