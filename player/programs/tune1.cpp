// tune1: the extended engine; one buffer per poll under the play controls, fading in at start.
#include "player/player.h"
#include "synth/extended/state.h"
#include "trackfile/images.h"

namespace {
// Several megabytes: static storage for the whole life of the process.
extended::SynthState State;
}  // namespace

[[noreturn]] void player::PlayerMain() {
    PlayerRunExtended<EXTENDED_BUFFER_FRAMES>(&State, trackfile::Tune1Image.bytes, trackfile::Tune1Image.length);
}
