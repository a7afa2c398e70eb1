// The compact renderer: a tick frame (a frame where events run) is the
// reference engine's own frame; each run of frames between two ticks takes
// the fast forms of voice.cpp and mixer.cpp, driven by one BetweenTicks
// record built as the run begins. The fast forms compute in the SSE unit
// under synth::SseTowardZero (float32_ops.h); a build without SSE2 math
// renders with the reference engine instead (synth/CMakeLists.txt).
// Included once per build, as state.h is (through rev1.h, rev1_tune6.h or
// rev2.h, or by the renderer's sources).

#include <cstdint>

#include "synth/compact/state.h"

namespace compact::COMPACT_NS {

// Sets of channels (bit c for channel c) that the voice step reads and keeps
// through one run between ticks.
struct ChannelSets {
    // StageBResting: a zero cutoff B and both B poles +0.
    std::uint32_t restingB;
    // Channels whose four poles are +0 (PolesAtZeroBits); a clear bit says
    // nothing.
    std::uint32_t polesAtZero;
    // The channels that draw noise.
    std::uint32_t noise;
};

// What holds from the start of a run between ticks to its end. Each field
// names the events that can change it (so a tick frame makes it stale) and
// what the run's own frames change in it (kept up to date by the fast
// forms). An event added later must be checked against this list.
struct BetweenTicks {
    // The left gain pan/255 of each channel. Events: EV_PAN. Frames: none.
    float panGain[kChannels];
    // The heard channels (route bit 7) as lane masks, and as a list in
    // channel order, without those that stay silent through the run
    // (StillBits, mixer.cpp). Events: none writes a route byte, but the
    // still test reads what notes, EV_VOLUME, EV_NOTE_OFF, EV_PITCH, the
    // bends, EV_PHASE and EV_PAN write, and the poles, phase inputs and pan
    // terms that the tick frame's steps leave. Frames: none (a still
    // channel stays so).
    std::uint32_t heardMask[kChannels];
    int heard[kChannels];
    int heardCount;
    // The groups of channels whose voices step side by side (synth::StepGroups),
    // in the order they step. Events: none (they follow the routes and
    // waveforms, which no event writes). Frames: none.
    std::uint32_t groups[kChannels];
    int groupCount;
    // The channels that route into a phase input, group by group, in
    // channel order, and each group's end among them. Events: none. Frames: none.
    int routing[kChannels];
    int routingEnds[kChannels];
    // The voice step's sets (ChannelSets). restingB: events EV_CUTOFF_B, and
    // the tick frame's band-pass steps move the poles; frames: a channel
    // whose A2 is not finite is passed over for the frame (voice.cpp).
    // polesAtZero: events none (only a band-pass step writes a pole), but
    // the tick frame's steps; frames: kept by each voice step. noise: none.
    ChannelSets sets;
};

// The record for the state as it is, at the start of a run between ticks.
void BetweenTicksStart(const SynthState *state, BetweenTicks *between);

// Bit c for each channel c whose stage B rests: its cutoff 0 and both its
// poles +0.
std::uint32_t StageBResting(const SynthState *state);
// The sets for the state as it is.
ChannelSets ChannelSetsOf(const SynthState *state);
// reference::VoiceStep of the channels of group (bit c for channel c), none
// of which routes into another of them, out[c] for each, but for the
// envelope step, which EnvelopeStepAll then takes for every channel; sets are
// ChannelSetsOf the state at the run's start, kept since, and kept by the step.
void VoiceSampleGroup(SynthState *state, std::uint32_t group, float *out, ChannelSets *sets);
// VoiceSampleGroup of channels first to end - 1 with fresh sets, then their
// envelope steps: reference::VoiceStep of each.
void VoiceStepGroup(SynthState *state, int first, int end, float *out);
// The envelope step, and reference::VoiceAdvance, of every channel, in
// whatever order: each reads and writes only its own channel's fields.
void EnvelopeStepAll(SynthState *state);
void VoiceAdvanceAll(SynthState *state);

}  // namespace compact::COMPACT_NS
