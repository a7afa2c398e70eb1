// Every program's entry: its engine, song image, buffer length and servicing
// policy come from its facts header, which the build writes for each program
// from player/programs/programs.cmake.
#include "player/player.h"
#include "program_facts.h"

namespace {

// Several megabytes: static storage for the whole life of the process.
program::engine::SynthState State;

using trackfile::ServicePolicy;
// The start fade is the extended engine's play controls, which poll one buffer at a time.
static_assert(!program::STARTS_WITH_FADE || program::POLICY == ServicePolicy::OnePerPoll);
// An engine with play controls that is not asked to play never renders.
static_assert(program::STARTS_WITH_FADE == player::HasPlayControls<program::engine::SynthState>);

// A template, so that only the loop this program runs is compiled for its engine.
template <class S>
[[noreturn]] void Run(S *state, const trackfile::SongImage &image) {
    if constexpr (program::STARTS_WITH_FADE) {
        player::PlayerRunExtended<program::FRAMES>(state, image.bytes, image.length);
    } else if constexpr (program::POLICY == ServicePolicy::Drain) {
        player::PlayerRunDrain<program::FRAMES>(state, image.bytes, image.length);
    } else {
        player::PlayerRunOnePerPoll<program::FRAMES>(state, image.bytes, image.length);
    }
}

}  // namespace

[[noreturn]] void player::PlayerMain() { Run(&State, program::IMAGE); }
