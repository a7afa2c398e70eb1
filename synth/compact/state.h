// The compact engine's whole working record and its routines.
// Included once per build, through rev1.h, rev1_tune6.h or rev2.h (or by the engine
// sources themselves, compiled with one of build.h's macros defined).

#include <cstdint>

#include "synth/compact/build.h"
#include "synth/song_header.h"
#include "synth/stream_reader.h"

namespace compact::COMPACT_NS {

using synth::ChannelFilter;
using synth::SongHeader;
using synth::StereoFrame;
inline constexpr int kChannels = synth::CHANNEL_COUNT;

inline constexpr std::uint32_t HEADER_SIZE =
    kRev2 ? synth::HEADER_SIZE_WITHOUT_TRAILER : synth::HEADER_SIZE_WITH_TRAILER;
inline constexpr std::uint32_t SONG_AREA_SIZE = HEADER_SIZE + synth::STREAM_AREA_SIZE;

using synth::NULL_POS;
using synth::StreamPos;

struct SynthState {
    union {
        std::uint8_t bytes[SONG_AREA_SIZE];
        SongHeader header;
    } image;
    std::uint8_t routeFresh[kChannels];
    float phaseInput[kChannels];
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
#if !defined(COMPACT_BUILD_REV2)
    StreamPos deltaLoop[kChannels];
    StreamPos eventLoop[kChannels];
    StreamPos argumentLoop[kChannels];
#endif
    std::int32_t framesPerTick;
    std::int32_t framesLeft;
};

// Builds a fresh state from an image of at most SONG_AREA_SIZE bytes (longer
// images are the caller's to refuse; only that many bytes are copied).
void SynthInit(SynthState *state, const std::uint8_t *image, std::uint32_t length);
void SynthRestart(SynthState *state);
// Whether no event of channel c runs again: its streams have ended, and a
// restart does not bind them again.
bool ChannelStaysEnded(const SynthState *state, int c);
void ChannelFilterUpdate(ChannelFilter *filter);
// Renders count frames; a count of 0 or less renders nothing.
void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count);

bool ChannelEventStep(SynthState *state, int c);
void FrameTickStep(SynthState *state, int runningCount);
void SetPitch(SynthState *state, int c, int note);

// The definition of the sound: one channel at a time, in the frame's order, in the x87 unit alone.
namespace reference {
float VoiceStep(SynthState *state, int c);
void VoiceAdvance(SynthState *state, int c);
// One frame: every channel's events, voice step, route, mix and advance in
// channel order, then the tick clock, the residue and the master scale.
void RenderFrame(SynthState *state, StereoFrame *frame);
void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count);
}  // namespace reference

// Whether the channel has streams in this build.
inline bool ChannelUsed(const SynthState *state, int c) {
    const std::int32_t offset = state->image.header.deltaStreamOffset[c];
    return kRev1Tune6 ? offset != 0 : offset > 0;
}

}  // namespace compact::COMPACT_NS
