// Device set-up and the servicing steps of one ring header.
#include "player/ring.h"

namespace player {

const WaveFormat OUTPUT_FORMAT = {
    WAVE_FORMAT_IEEE_FLOAT,
    2,                                 // stereo
    44100,                             // frames per second
    44100 * sizeof(synth::StereoFrame),  // 352,800 bytes per second
    sizeof(synth::StereoFrame),        // one frame: left float, right float
    32,
    0,
};

WaveOutHandle Device;
WaveHeader Headers[RING_LENGTH];
std::uint32_t RingIndex;
synth::StereoFrame RingFrames[RING_FRAMES];

void RingOpen(synth::StereoFrame *buffers, std::int32_t framesPerBuffer) {
    // Device results are not checked: without a device every later call fails,
    // the four headers marked done below are rendered once and never come back.
    WaveOutOpen(&Device, &OUTPUT_FORMAT);
    for (std::uint32_t k = 0; k < RING_LENGTH; ++k) {
        Headers[k].lpData = reinterpret_cast<char *>(buffers + k * std::uint32_t(framesPerBuffer));
        Headers[k].dwBufferLength = std::uint32_t(framesPerBuffer) * sizeof(synth::StereoFrame);
        HeaderSetFlags(&Headers[k], HEADER_DONE);
    }
}

RingTest RingTestNext() {
    WaveHeader *h = &Headers[RingIndex];
    if ((HeaderFlags(h) & HEADER_DONE) == 0) return RingTest::Queued;
    // Any result but still-playing counts as success; a header that was never
    // prepared (the first pass) comes back unchanged and successful.
    if (WaveOutUnprepareHeader(Device, h, sizeof *h) == WAVE_STILL_PLAYING) return RingTest::StillPlaying;
    return RingTest::Ready;
}

synth::StereoFrame *RingClaimNext() {
    WaveHeader *h = &Headers[RingIndex];
    HeaderSetFlags(h, HeaderFlags(h) & ~HEADER_DONE);
    return reinterpret_cast<synth::StereoFrame *>(h->lpData);
}

void RingQueueNext() {
    WaveHeader *h = &Headers[RingIndex];
    WaveOutPrepareHeader(Device, h, sizeof *h);
    WaveOutWrite(Device, h, sizeof *h);
    RingIndex = (RingIndex + 1) % RING_LENGTH;
}

}  // namespace player
