// The wave-out device as the player sees it: open the default output, prepare,
// unprepare and queue buffer headers, a done flag per header that the device
// sets when it has played the buffer, the 25 ms sleep, and a wait for a
// header to come back. One implementation is linked into each program:
// winmm/ (Windows), sdl/ (our layer over SDL2) or scripted/ (unit tests).
#pragma once

#include <atomic>
#include <cstdint>

namespace player {

// The opened device; null until an open succeeds.
struct WaveOutDevice;
using WaveOutHandle = WaveOutDevice *;

// The output format record, field for field the Windows one.
struct WaveFormat {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    std::uint16_t cbSize;
};

inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

// A buffer header, laid out as the Windows record so that the winmm layer can
// hand it to the system as it is (32 bytes on 32-bit x86). The player writes
// only lpData, dwBufferLength and dwFlags; the rest belongs to the device.
struct WaveHeader {
    char *lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    WaveHeader *lpNext;
    std::uintptr_t reserved;
};

// dwFlags bits.
inline constexpr std::uint32_t HEADER_DONE = 0x01;
inline constexpr std::uint32_t HEADER_PREPARED = 0x02;
inline constexpr std::uint32_t HEADER_QUEUED = 0x10;

// Results, with the Windows numbering.
inline constexpr std::uint32_t WAVE_OK = 0;
inline constexpr std::uint32_t WAVE_ERROR = 1;
inline constexpr std::uint32_t WAVE_ALLOCATED = 4;
inline constexpr std::uint32_t WAVE_INVALID_HANDLE = 5;
inline constexpr std::uint32_t WAVE_NO_DRIVER = 6;
inline constexpr std::uint32_t WAVE_INVALID_PARAM = 11;
inline constexpr std::uint32_t WAVE_BAD_FORMAT = 32;
inline constexpr std::uint32_t WAVE_STILL_PLAYING = 33;
inline constexpr std::uint32_t WAVE_UNPREPARED = 34;

// Opens the default output device for the format and stores its handle
// (null on failure). Every later call with a null handle fails.
std::uint32_t WaveOutOpen(WaveOutHandle *handle, const WaveFormat *format);
std::uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size);
// WAVE_STILL_PLAYING while the device still holds the buffer.
std::uint32_t WaveOutUnprepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size);
// Queues a prepared buffer behind the ones already queued.
std::uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader *header, std::uint32_t size);
void WaveOutSleep(std::uint32_t milliseconds);
// For a header the device holds: returns once the device has set its done
// bit, at once if it is set already. A layer whose device cannot wake the
// player (winmm, scripted) sleeps `milliseconds` instead, as does every layer
// for a header the device does not hold; the caller then looks again.
void WaveOutWaitForDone(WaveHeader *header, std::uint32_t milliseconds);

// dwFlags is written by the device from its own thread: every test reads it
// afresh, and the acquire pairs with the device's release when it sets
// HEADER_DONE, so the header is the player's again once the bit is seen.
inline std::uint32_t HeaderFlags(WaveHeader *header) {
    return std::atomic_ref<std::uint32_t>(header->dwFlags).load(std::memory_order_acquire);
}

inline void HeaderSetFlags(WaveHeader *header, std::uint32_t flags) {
    std::atomic_ref<std::uint32_t>(header->dwFlags).store(flags, std::memory_order_release);
}

}  // namespace player
