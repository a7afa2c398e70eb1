// The device layer on Windows: the only caller of the wave-out functions and
// of Sleep. Our format and header records are the system's, so they are
// passed as they are.
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

#include "player/wave_out.h"

namespace player {

static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHeader, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
#if defined(__i386__)
static_assert(sizeof(WAVEHDR) == 32);
#endif
static_assert(HEADER_DONE == WHDR_DONE && HEADER_PREPARED == WHDR_PREPARED && HEADER_QUEUED == WHDR_INQUEUE);
static_assert(WAVE_OK == MMSYSERR_NOERROR && WAVE_INVALID_HANDLE == MMSYSERR_INVALHANDLE);
static_assert(WAVE_STILL_PLAYING == WAVERR_STILLPLAYING && WAVE_UNPREPARED == WAVERR_UNPREPARED);
static_assert(WAVE_FORMAT_IEEE_FLOAT == 3);
// The system reads sizeof(WAVEFORMATEX) bytes; ours has padding after them.
static_assert(sizeof(WaveFormat) >= sizeof(WAVEFORMATEX));
static_assert(offsetof(WaveFormat, formatTag) == offsetof(WAVEFORMATEX, wFormatTag));
static_assert(offsetof(WaveFormat, channels) == offsetof(WAVEFORMATEX, nChannels));
static_assert(offsetof(WaveFormat, samplesPerSec) == offsetof(WAVEFORMATEX, nSamplesPerSec));
static_assert(offsetof(WaveFormat, avgBytesPerSec) == offsetof(WAVEFORMATEX, nAvgBytesPerSec));
static_assert(offsetof(WaveFormat, blockAlign) == offsetof(WAVEFORMATEX, nBlockAlign));
static_assert(offsetof(WaveFormat, bitsPerSample) == offsetof(WAVEFORMATEX, wBitsPerSample));
static_assert(offsetof(WaveFormat, cbSize) == offsetof(WAVEFORMATEX, cbSize));

static_assert(sizeof(WaveOutHandle) == sizeof(HWAVEOUT));
static HWAVEOUT System(WaveOutHandle handle) { return reinterpret_cast<HWAVEOUT>(handle); }
static WAVEHDR *System(WaveHeader *header) { return reinterpret_cast<WAVEHDR *>(header); }

std::uint32_t WaveOutOpen(WaveOutHandle *handle, const WaveFormat *format) {
    return waveOutOpen(reinterpret_cast<HWAVEOUT *>(handle), WAVE_MAPPER,
                       reinterpret_cast<const WAVEFORMATEX *>(format), 0, 0, CALLBACK_NULL);
}

std::uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    return waveOutPrepareHeader(System(handle), System(header), size);
}

// Does not wait: for a buffer still queued the system's WAVERR_STILLPLAYING (33) comes back
// unchanged as WAVE_STILL_PLAYING.
std::uint32_t WaveOutUnprepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    return waveOutUnprepareHeader(System(handle), System(header), size);
}

// Returns before the buffer has played, so header and data must stay in place until HEADER_DONE is
// set.
std::uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    return waveOutWrite(System(handle), System(header), size);
}

void WaveOutSleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

// waveOutOpen with CALLBACK_NULL signals nothing: the player polls.
void WaveOutWaitForDone(WaveHeader *, std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace player
