// Sets of channels as bits of a word, bit c for channel c, and the groups
// of channels whose voices the renderers step side by side.
#pragma once

#include <cstdint>

#include "synth/song_header.h"

namespace synth {

static_assert(CHANNEL_COUNT <= 31, "channel sets are bits of a 32-bit word");

// Bit c for each channel c from first to end - 1.
inline std::uint32_t GroupBits(int first, int end) { return (~0u << first) & ~(~0u << end); }

// step(c) for each bit c of bits, from the lowest.
template <class Step>
inline void EachChannel(std::uint32_t bits, Step step) {
    for (; bits != 0; bits &= bits - 1) step(__builtin_ctz(bits));
}

// The lowest member of a non-empty set, and one past its highest.
inline int FirstOf(std::uint32_t bits) { return __builtin_ctz(bits); }
inline int EndOf(std::uint32_t bits) { return 32 - __builtin_clz(bits); }

// Walks over channels in order: from walk.first with c = walk.Next(c) while
// c is below walk.end. Neighbours counts every channel of the range;
// Successors follows a table of the next member after each.
struct Neighbours {
    int first, end;
    int Next(int c) const { return c + 1; }
};
struct Successors {
    int first, end;
    const std::int8_t *next;
    int Next(int c) const { return next[c]; }
};

// The groups of channels whose voices a frame steps side by side, in the
// order they step, each a set of channels; returns their number. target[c]
// is the slot (a channel's input) that channel c writes in the frame, after
// its voice step, or -1; noise holds the channels that draw noise. A channel
// that hears what a lower channel writes into its slot in this frame steps
// in a later group than the writer. Three more orders hold, and keep a
// channel c in no earlier group than a lower channel a: when c writes into
// a's slot (a hears the value of the frame before; a group's writes follow
// all of its voice steps), when both write into the same slot (the first
// writer replaces the value) and when both draw noise (the draws go in
// channel order). A group steps its channels in channel order, so these
// orders hold within a group too.
//
// Each channel steps as late as these orders allow: a channel that others
// wait for steps early, the rest in the last group, where their independent
// work overlaps the waiting channels' chains.
inline int StepGroups(const int *target, std::uint32_t noise, std::uint32_t *groups) {
    const auto draws = [noise](int c) { return (noise >> c & 1) != 0; };
    int after[CHANNEL_COUNT];  // the number of groups that must follow each channel's
    int count = 0;
    for (int a = CHANNEL_COUNT - 1; a >= 0; --a) {
        after[a] = 0;
        for (int c = a + 1; c < CHANNEL_COUNT; ++c) {
            const bool heard = target[a] == c;
            const bool ordered =
                (target[c] == a) || (target[c] >= 0 && target[a] == target[c]) || (draws(a) && draws(c));
            if (heard) {
                after[a] = after[a] > after[c] ? after[a] : after[c] + 1;
            } else if (ordered && after[c] > after[a]) {
                after[a] = after[c];
            }
        }
        if (after[a] >= count) count = after[a] + 1;  // every count below is taken too
    }
    for (int g = 0; g < count; ++g) groups[g] = 0;
    for (int c = 0; c < CHANNEL_COUNT; ++c) groups[count - 1 - after[c]] |= 1u << c;
    return count;
}

}  // namespace synth
