// The table of the six programs.
#include "trackfile/programs.h"

namespace trackfile {

// Order matters: ProgramOf and EngineFor return the first row that matches. Compact1 appears in
// the tune3 and tune6 rows, so moving tune6 ahead of tune3 would make EngineFor give
// CompactRev1Tune6 for that format.
const Program PROGRAMS[PROGRAM_COUNT] = {
    {"tune1", &Tune1Image, Engine::Extended, ImageFormat::Extended, EXTENDED_BUFFER_FRAMES, true},
    {"tune2", &Tune2Image, Engine::Extended, ImageFormat::Extended, EXTENDED_BUFFER_FRAMES, true},
    {"tune3", &Tune3Image, Engine::CompactRev1, ImageFormat::Compact1, COMPACT_BUFFER_FRAMES, false},
    {"tune4", &Tune4Image, Engine::CompactRev2, ImageFormat::Compact2, COMPACT_BUFFER_FRAMES, false},
    {"tune5", &Tune5Image, Engine::CompactRev2, ImageFormat::Compact2, COMPACT_BUFFER_FRAMES, false},
    {"tune6", &Tune3Image, Engine::CompactRev1Tune6, ImageFormat::Compact1, COMPACT_BUFFER_FRAMES, false},
};

std::string_view EngineName(Engine engine) {
    switch (engine) {
    case Engine::CompactRev1: return "compact-rev1";
    case Engine::CompactRev1Tune6: return "compact-rev1-tune6";
    case Engine::CompactRev2: return "compact-rev2";
    case Engine::Extended: return "extended";
    }
    // Reached only by a value that is none of the enumerators; ParseEngine does not accept this
    // text.
    return "?";
}

std::optional<Engine> ParseEngine(std::string_view name) {
    // Comparing against EngineName keeps the spellings in one place, but a new engine must be
    // added to this list too, or its name will not parse.
    for (Engine e : {Engine::CompactRev1, Engine::CompactRev1Tune6, Engine::CompactRev2, Engine::Extended})
        if (EngineName(e) == name) return e;
    if (name == "compact1") return Engine::CompactRev1;
    if (name == "compact1-tune6") return Engine::CompactRev1Tune6;
    if (name == "compact2") return Engine::CompactRev2;
    return std::nullopt;
}

// The pointer leads into the static table, so the caller must not free it.
const Program *FindProgram(std::string_view name) {
    for (const Program &p : PROGRAMS) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

const Program &ProgramOf(Engine engine) {
    for (const Program &p : PROGRAMS) {
        if (p.engine == engine) return p;
    }
    return PROGRAMS[0];  // every engine has a program
}

Engine EngineFor(ImageFormat format) {
    for (const Program &p : PROGRAMS) {
        if (p.format == format) return p.engine;
    }
    return Engine::Extended;  // every format has a program
}

}  // namespace trackfile
