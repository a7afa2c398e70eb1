// The renderer's parts: the frame loop (mixer.cpp) renders a tick frame with
// the reference's own frame and each run of frames between two ticks with
// the group voice steps (voice.cpp) and the stages behind their band-pass
// (filter_bank.cpp), computing with the SSE unit rounding toward zero
// (SseFloat32, sse_lanes.h). It is built only where the compiler does its
// float math in SSE2; elsewhere synth/CMakeLists.txt builds the reference
// as SynthRender.
#pragma once

#include <cstdint>

#include "synth/extended/state.h"

namespace extended {

// The channels whose filter bank stages are on; only events change them.
struct FilterBankSets {
    std::uint32_t tapFilter;  // bit c: channel c has a tap filter selected
    std::uint32_t shaped;     // drive or clip on
    std::uint32_t delayed;    // the delay line enabled
};
FilterBankSets FilterBankSetsOf(const SynthState *state);
// The filter bank and delay of the channels of group (bit c for channel c),
// on samples[c] in place.
void FilterBankDelayGroup(SynthState *state, std::uint32_t group, float *samples, const FilterBankSets &sets);

// The channels that each shortcut of the voice step works on, taken at the
// start of a run between ticks (ChannelSetsOf); each is proven beside the
// code that takes it (voice.cpp).
struct ChannelSets {
    FilterBankSets filterBank;
    std::uint32_t restingB;    // StageBResting but for A2, which the frames test
    std::uint32_t unitGain;    // bus 1 is 1 and bus 2 is 1 or -1, and no channel sends into either
    std::uint32_t plainInput;  // bus 3 is +0 and bus 4 a zero, and no channel sends into either
    // The one set that the voice steps keep up to date as the frames go:
    // silent channels of unit gain whose stage A a frame left as it was.
    std::uint32_t settledA;
};
ChannelSets ChannelSetsOf(const SynthState *state);

// Channels whose voices step together, side by side, in channel order: no
// member may feed another member's bus slot (the mixer forms the groups).
struct VoiceGroup {
    std::uint32_t bits;            // bit c: channel c is a member
    int first;                     // the lowest member
    int end;                       // one past the highest
    std::int8_t next[kChannels];  // after member c the next one, end after the last
};
// The group of the channels of bits (not empty).
VoiceGroup VoiceGroupOf(std::uint32_t bits);

// The voice step of a group's channels up to the envelope, out[c] channel
// c's sample, under synth::SseTowardZero. The sets are those of
// ChannelSetsOf since the last event, with settledA as the group steps of
// the frames since have left it.
void VoiceSampleGroup(SynthState *state, const VoiceGroup &group, float *out, ChannelSets &sets);
// Every channel's envelope step and then its phase, pitch step and amplitude
// on to the next frame, under synth::SseTowardZero: each reads and writes
// only its own channel's fields.
void VoicesOnToNextFrame(SynthState *state);

}  // namespace extended
