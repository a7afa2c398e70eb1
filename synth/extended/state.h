// The extended engine's whole working record and its routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/extended/delay_line.h"
#include "synth/extended/resonant_voice.h"
#include "synth/extended/tap_filters.h"
#include "synth/song_header.h"
#include "synth/stream_reader.h"

namespace extended {

using synth::ChannelFilter;
using synth::IMAGE_AREA_SIZE;
using synth::SongHeader;
using synth::StereoFrame;
inline constexpr int kChannels = synth::CHANNEL_COUNT;
inline constexpr int kBuses = 8;

// A host routine called by EV_CALLBACK with the channel (0 to 15) and the
// event's argument (0 to 255), synchronously from inside SynthRender.
using EventCallback = void (*)(std::int32_t channel, std::uint32_t argument);

using synth::NULL_POS;
using synth::StreamPos;

// currentNote before any note since SynthInit.
inline constexpr std::uint8_t NO_NOTE = 255;

// The route byte that sends a channel to the stereo mix only.
inline constexpr std::uint8_t ROUTE_MIX_ONLY = 255;

struct SynthState {
    union {
        std::uint8_t bytes[IMAGE_AREA_SIZE];
        SongHeader header;
    } image;
    ResonantVoice voices[kChannels];
    DelayLine delays[kChannels];
    std::uint8_t drive[kChannels];
    std::uint8_t clip[kChannels];
    std::uint8_t waveform[kChannels];
    std::int32_t tapFilterSelect[kChannels];  // 0 off, 1 to 5 a coefficient set
    double tapHistory[kChannels][TAP_FILTER_SETS][TAP_FILTER_ORDER];  // newest first
    std::int32_t fineTune[kChannels];       // 1/128 semitone
    std::int32_t detuneDivisor[kChannels];  // 0 none, else 1/value semitone
    std::int32_t delayModDepth[kChannels];
    std::uint8_t currentNote[kChannels];
    std::uint8_t busWritten[kChannels];  // bit b: bus b's slot written this frame
    float bus[kBuses][kChannels];        // bus-major; slot s is read by channel s
    float lastOutput[kChannels];
    float selfMod[kChannels];
    float amplitude[kChannels];
    float velocity[kChannels];
    float latchedAmplitudeDecay[kChannels];
    float lastLeft[kChannels];
    float lastRight[kChannels];
    std::int32_t envelopeState[kChannels];
    float envelopeLevel[kChannels];
    float phase[kChannels];
    float pitchIncrement[kChannels];
    float latchedPitchSlide[kChannels];
    ChannelFilter filters[kChannels];
    float residueLeft;
    float residueRight;
    std::int32_t tickCounter[kChannels];
    StreamPos deltaPos[kChannels];
    StreamPos eventPos[kChannels];
    StreamPos argumentPos[kChannels];
    StreamPos deltaLoop[kChannels];
    StreamPos eventLoop[kChannels];
    StreamPos argumentLoop[kChannels];
    std::int32_t framesPerTick;
    std::uint32_t framesLeft;  // wraps when decremented from 0
    std::uint8_t playing;      // the play state the last rendered block ended in
    std::uint8_t playRequest;  // the play state the host asks for
    EventCallback eventCallback;
};

static_assert(offsetof(SynthState, voices) >= IMAGE_AREA_SIZE);
static_assert(sizeof(SongHeader) + 4 == synth::HEADER_SIZE_WITH_TRAILER);

// Builds a fresh state from an image; at most IMAGE_AREA_SIZE bytes are
// copied (longer images are the caller's to refuse).
void SynthInit(SynthState *state, const std::uint8_t *image, std::uint32_t length);
// Sets every channel back to its loop positions.
void SynthRestart(SynthState *state);
void ChannelFilterUpdate(ChannelFilter *filter);
// Renders count frames and then applies a pending block fade; a count of 0
// or less renders nothing and leaves the play state as it is.
void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count);

// The sequencer step of channel c at a tick; returns whether it still runs.
bool ChannelEventStep(SynthState *state, int c);
// The tick clock at the end of every frame.
void FrameTickStep(SynthState *state, int runningCount);
void ApplyEvent(SynthState *state, int c, std::uint8_t code, std::uint8_t argument);
void ChannelCopy(SynthState *state, int destination, int source);

void SetNotePitch(SynthState *state, int c, int note);
void NoteStart(SynthState *state, int c, int note, std::uint8_t argument);
void TriggerStart(SynthState *state, int c, std::uint8_t argument);
void VolumeRule(SynthState *state, int c, std::uint8_t argument);

// The channels that each optional stage of the voice step works on. Only
// events change what they are taken from, so the renderer takes them once
// for the frames between two ticks (ChannelStagesOf).
struct ChannelStages {
    std::uint32_t tapFilter;  // bit c: channel c has a tap filter selected
    std::uint32_t shaped;     // drive or clip on
    std::uint32_t delayed;    // the delay line enabled
    std::uint32_t restingB;   // stage B's cutoff 0 and its poles finite
    std::uint32_t steadyPitch;      // the advance leaves the pitch step as it is
    std::uint32_t steadyAmplitude;  // and the amplitude
    std::uint32_t unitGain;         // bus 1 is 1 and bus 2 is 1 or -1, and no channel sends into either
    std::uint32_t plainInput;       // bus 3 is +0 and bus 4 a zero, and no channel sends into either
    // The one set that the voice steps keep up to date as the frames go:
    // silent channels of unit gain whose stage A a frame left as it was.
    std::uint32_t settledA;
};
ChannelStages ChannelStagesOf(const SynthState *state);

// The renderer's voice step of one channel, as its tick frames take it.
float VoiceStep(SynthState *state, int c);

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

// The voice step, the three above included, for channels first to end - 1
// at once (out[c]: channel c's sample); no channel of the range may feed a
// later one's bus slot. Ops is the unit that forms the single-rounding
// float32 results (float32_ops.h).
// Whether a group's voice step passes over the oscillator and amplitude
// stage of its silent channels (voice.cpp), whose results it knows without
// them. The one-channel VoiceStep works them out in full.
enum class SilentChannels : std::uint8_t { Compute, Skip };
template <class Ops, SilentChannels kSilent = SilentChannels::Skip>
void VoiceStepGroupWith(SynthState *state, int first, int end, float *out);
// The same for a group's channels but for the envelope step, which
// EnvelopeStepAllWith then takes for every channel (in whatever order: each
// reads only its own fields). The stages are those of ChannelStagesOf since
// the last event, with settledA as the group steps of the frames since have
// left it.
template <class Ops, SilentChannels kSilent = SilentChannels::Skip>
void VoiceSampleGroupWith(SynthState *state, const VoiceGroup &group, float *out, ChannelStages &stages);
template <class Ops>
void EnvelopeStepAllWith(SynthState *state);
template <class Ops>
void VoiceAdvanceGroupWith(SynthState *state, int first, int end);
// VoiceAdvance of every channel, in whatever order: each channel's advance
// reads and writes only its own fields. The stages are those of
// ChannelStagesOf since the last event.
template <class Ops>
void VoiceAdvanceAllWith(SynthState *state, const ChannelStages &stages);
// The filter bank and delay of the channels of group (bit c for channel c).
template <class Ops>
void FilterBankDelayGroupWith(SynthState *state, std::uint32_t group, float *samples, const ChannelStages &stages);

// The definition of the sound, one channel at a time: the renderer above must give its bits.
namespace reference {
// The voice step of channel c up to its routing: oscillator, amplitude stages,
// band-pass, lastOutput, FilterBankDelayStep, envelope.
float ExtendedVoiceStep(SynthState *state, int c);
// Phase, pitch step and amplitude of channel c on to the next frame.
void ExtendedVoiceAdvance(SynthState *state, int c);
// Tap filter, drive, clip and delay line, on the sample in place.
void FilterBankDelayStep(SynthState *state, int c, float *sample);
// The frame loop and the block fade, as SynthRender above.
void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count);
}  // namespace reference

}  // namespace extended
