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

// The definition of the sound, one channel at a time: SynthRender (the
// renderer, synth/extended/renderer.h) must give its bits.
namespace reference {
// The voice step of channel c up to its routing: oscillator, amplitude stages,
// band-pass, lastOutput, FilterBankDelayStep, envelope.
float ExtendedVoiceStep(SynthState *state, int c);
// Phase, pitch step and amplitude of channel c on to the next frame.
void ExtendedVoiceAdvance(SynthState *state, int c);
// Tap filter, drive, clip and delay line, on the sample in place.
void FilterBankDelayStep(SynthState *state, int c, float *sample);
// One frame: the due events, each channel's voice step, sends and advance,
// the tick clock, the residues and the output scale.
void RenderFrame(SynthState *state, StereoFrame *frame);
// The ramp over a block that SynthRender applies when the play state changes.
void BlockFade(SynthState *state, StereoFrame *frames, std::int32_t count);
// The frame loop and the block fade, as SynthRender above.
void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count);
}  // namespace reference

}  // namespace extended
