// tune6: tune3's song on the separate build of the first compact revision, one buffer refilled per poll.
#include "player/player.h"
#include "synth/compact/rev1_tune6.h"
#include "trackfile/images.h"

namespace {
// Several megabytes: static storage for the whole life of the process.
compact::rev1_tune6::SynthState State;
}  // namespace

[[noreturn]] void player::PlayerMain() {
    PlayerRunOnePerPoll<COMPACT_BUFFER_FRAMES>(&State, trackfile::Tune3Image.bytes, trackfile::Tune3Image.length);
}
