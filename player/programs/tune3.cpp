// tune3: the compact engine, first revision; every buffer that has come back is refilled at once.
#include "player/player.h"
#include "synth/compact/rev1.h"
#include "trackfile/images.h"

namespace {
// Several megabytes: static storage for the whole life of the process.
compact::rev1::SynthState State;
}  // namespace

[[noreturn]] void player::PlayerMain() {
    PlayerRunDrain<COMPACT_BUFFER_FRAMES>(&State, trackfile::Tune3Image.bytes, trackfile::Tune3Image.length);
}
