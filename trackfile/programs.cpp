// The table of the six programs.
#include "trackfile/programs.h"

#include "player/ring.h"

namespace trackfile {

const Program PROGRAMS[PROGRAM_COUNT] = {
    {"tune1", &Tune1Image, Engine::Extended, player::EXTENDED_BUFFER_FRAMES, true},
    {"tune2", &Tune2Image, Engine::Extended, player::EXTENDED_BUFFER_FRAMES, true},
    {"tune3", &Tune3Image, Engine::Compact1, player::COMPACT_BUFFER_FRAMES, false},
    {"tune4", &Tune4Image, Engine::Compact2, player::COMPACT_BUFFER_FRAMES, false},
    {"tune5", &Tune5Image, Engine::Compact2, player::COMPACT_BUFFER_FRAMES, false},
    {"tune6", &Tune3Image, Engine::Compact1Tune6, player::COMPACT_BUFFER_FRAMES, false},
};

const Program *FindProgram(std::string_view name) {
    for (const Program &p : PROGRAMS) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

}  // namespace trackfile
