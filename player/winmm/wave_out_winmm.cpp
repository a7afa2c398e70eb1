// The device layer on Windows: the only caller of the wave-out functions and
// of Sleep. Our header record is the system's, so it is passed as it is.
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

#include "player/wave_out.h"

namespace player {

// The casts in System rest on these checks: a size or a checked offset that differs from the
// system's record stops the build instead of letting the device misread a header.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHeader, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
#if defined(__i386__)
static_assert(sizeof(WAVEHDR) == 32);
#endif
// The device sets these bits in the player's own header, where HeaderFlags reads them, so the
// values must match.
static_assert(HEADER_DONE == WHDR_DONE && HEADER_PREPARED == WHDR_PREPARED && HEADER_QUEUED == WHDR_INQUEUE);
static_assert(WAVE_OK == MMSYSERR_NOERROR && WAVE_INVALID_HANDLE == MMSYSERR_INVALHANDLE);
static_assert(WAVE_STILL_PLAYING == WAVERR_STILLPLAYING && WAVE_UNPREPARED == WAVERR_UNPREPARED);
static_assert(WAVE_FORMAT_IEEE_FLOAT == 3);

static HWAVEOUT System(WaveOutHandle handle) { return reinterpret_cast<HWAVEOUT>(handle); }
static WAVEHDR *System(WaveHeader *header) { return reinterpret_cast<WAVEHDR *>(header); }

std::uint32_t WaveOutOpen(WaveOutHandle *handle, const WaveFormat *format) {
    // Copied field by field: the system packs its record to 18 bytes, while WaveFormat is padded
    // to 20.
    WAVEFORMATEX f = {};
    f.wFormatTag = format->formatTag;
    f.nChannels = format->channels;
    f.nSamplesPerSec = format->samplesPerSec;
    f.nAvgBytesPerSec = format->avgBytesPerSec;
    f.nBlockAlign = format->blockAlign;
    f.wBitsPerSample = format->bitsPerSample;
    f.cbSize = format->cbSize;
    // Starts null so that an open that fails without giving a handle still leaves null in *handle.
    HWAVEOUT out = nullptr;
    const MMRESULT result = waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    *handle = reinterpret_cast<WaveOutHandle>(out);
    return result;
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
