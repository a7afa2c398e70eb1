// tune5: the compact engine, second revision; every buffer that has come back is refilled at once.
#include "player/player.h"
#include "synth/compact/rev2.h"
#include "trackfile/images.h"

namespace {
// Several megabytes: static storage for the whole life of the process.
compact::rev2::SynthState State;
}  // namespace

[[noreturn]] void player::PlayerMain() {
    PlayerRunDrain<COMPACT_BUFFER_FRAMES>(&State, trackfile::Tune5Image.bytes, trackfile::Tune5Image.length);
}
