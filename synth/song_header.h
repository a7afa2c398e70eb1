// The per-channel tables that open every song image, in both engine models.
#pragma once

#include <cstddef>
#include <cstdint>

namespace synth {

inline constexpr int CHANNEL_COUNT = 16;

// Little-endian fields at fixed offsets; every table has one entry per channel.
struct SongHeader {
    std::uint8_t initialWaveform[CHANNEL_COUNT];
    std::uint8_t route[CHANNEL_COUNT];
    float busSend[CHANNEL_COUNT];
    float mixLevel[CHANNEL_COUNT];
    float noteAmplitude[CHANNEL_COUNT];
    float amplitudeDecay[CHANNEL_COUNT];
    float pitchSlide[CHANNEL_COUNT];
    std::uint8_t pan[CHANNEL_COUNT];
    std::int32_t deltaStreamOffset[CHANNEL_COUNT];
    std::int32_t eventStreamOffset[CHANNEL_COUNT];
    std::int32_t argumentStreamOffset[CHANNEL_COUNT];
    float attackStep[CHANNEL_COUNT];
    float decayStep[CHANNEL_COUNT];
    float sustainLevel[CHANNEL_COUNT];
    std::uint8_t sustainHold[CHANNEL_COUNT];
    float releaseStep[CHANNEL_COUNT];
};

static_assert(offsetof(SongHeader, route) == 16);
static_assert(offsetof(SongHeader, busSend) == 32);
static_assert(offsetof(SongHeader, mixLevel) == 96);
static_assert(offsetof(SongHeader, noteAmplitude) == 160);
static_assert(offsetof(SongHeader, amplitudeDecay) == 224);
static_assert(offsetof(SongHeader, pitchSlide) == 288);
static_assert(offsetof(SongHeader, pan) == 352);
static_assert(offsetof(SongHeader, deltaStreamOffset) == 368);
static_assert(offsetof(SongHeader, eventStreamOffset) == 432);
static_assert(offsetof(SongHeader, argumentStreamOffset) == 496);
static_assert(offsetof(SongHeader, attackStep) == 560);
static_assert(offsetof(SongHeader, decayStep) == 624);
static_assert(offsetof(SongHeader, sustainLevel) == 688);
static_assert(offsetof(SongHeader, sustainHold) == 752);
static_assert(offsetof(SongHeader, releaseStep) == 768);
static_assert(sizeof(SongHeader) == 832);

// The first compact revision and the extended model put the trailer offset
// behind the tables; the second compact revision starts its streams there.
inline constexpr std::uint32_t TRAILER_OFFSET_FIELD = 832;
inline constexpr std::uint32_t HEADER_SIZE_WITH_TRAILER = 836;
inline constexpr std::uint32_t HEADER_SIZE_WITHOUT_TRAILER = 832;
inline constexpr std::uint32_t STREAM_AREA_SIZE = 2097152;
inline constexpr std::uint32_t IMAGE_AREA_SIZE = HEADER_SIZE_WITH_TRAILER + STREAM_AREA_SIZE;

// Ten float32 per channel: two resonant low-pass stages whose difference is
// the channel's band-pass.
struct ChannelFilter {
    float poleA1;
    float poleA2;
    float poleB1;
    float poleB2;
    float feedbackA;
    float feedbackB;
    float cutoffA;
    float cutoffB;
    float resonanceA;
    float resonanceB;
};
static_assert(sizeof(ChannelFilter) == 10 * sizeof(float));

// One frame as the device plays it: left, then right.
struct StereoFrame {
    float left;
    float right;
};
static_assert(sizeof(StereoFrame) == 8);

// cutoffA after initialisation: 255/256.
inline constexpr float INITIAL_CUTOFF_A = 0.99609375f;

}  // namespace synth
