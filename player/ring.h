// The ring of four buffer headers that the player keeps rendered and queued,
// and the device they are queued on. All of it in static storage.
#pragma once

#include <cstdint>

#include "player/wave_out.h"
#include "synth/song_header.h"
#include "trackfile/programs.h"

namespace player {

inline constexpr std::uint32_t RING_LENGTH = 4;
inline constexpr std::uint32_t POLL_MILLISECONDS = 25;

// Frames per ring buffer, as the program table has them: 92.9 ms compact,
// 46.4 ms extended.
inline constexpr std::int32_t COMPACT_BUFFER_FRAMES = trackfile::COMPACT_BUFFER_FRAMES;
inline constexpr std::int32_t EXTENDED_BUFFER_FRAMES = trackfile::EXTENDED_BUFFER_FRAMES;

// 32-bit float stereo at 44,100 frames per second.
extern const WaveFormat OUTPUT_FORMAT;

extern WaveOutHandle Device;
extern WaveHeader Headers[RING_LENGTH];
// The header to service next, 0 to 3.
extern std::uint32_t RingIndex;

// The sample buffers: room for four buffers of the longer length, zeros that
// the program file does not store. Buffer k starts at frame k times the
// program's frames per buffer.
inline constexpr std::int32_t RING_FRAMES = RING_LENGTH * COMPACT_BUFFER_FRAMES;
extern synth::StereoFrame RingFrames[RING_FRAMES];

// Opens the default device and gives header k buffer k, marked done so that
// the first pass renders all four without a special case. RingIndex is the
// caller's to set.
void RingOpen(synth::StereoFrame *buffers, std::int32_t framesPerBuffer);

enum class RingTest { Queued, StillPlaying, Ready };

// Whether the header at RingIndex can be refilled: its done bit is set and
// the device lets go of it.
RingTest RingTestNext();

// Claims the ready header at RingIndex: clears its done bit and returns its buffer.
synth::StereoFrame *RingClaimNext();

// Prepares and queues the claimed header and moves on to the next one.
void RingQueueNext();

}  // namespace player
