// Our wave-out layer over SDL2: the device callback plays the queued headers
// in the order they were written and sets each one's done bit when it has
// played its last byte. The format is asked for exactly, with no changes
// allowed, so the samples reach SDL as the engine wrote them.
#include <SDL.h>

#include <cstring>

#if defined(__unix__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "player/wave_out.h"

namespace player {

static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN, "AUDIO_F32 is little-endian; the buffers hold native floats");

namespace {

// Samples per SDL callback: 1024 frames, 23 ms.
constexpr Uint16 SDL_CALLBACK_FRAMES = 1024;

// The one device. The queue is linked through the headers' lpNext fields,
// like the system's, so it needs no storage of its own. head, tail and
// headOffset change only under the device lock (the callback runs under it).
struct SdlWaveOut {
    SDL_AudioDeviceID device;
    WaveHeader *head;
    WaveHeader *tail;
    std::uint32_t headOffset;
};

SdlWaveOut Out;

WaveOutHandle Handle() { return reinterpret_cast<WaveOutHandle>(&Out); }

void SDLCALL SdlPlay(void *, Uint8 *stream, int length) {
    std::uint32_t left = std::uint32_t(length);
    while (left > 0) {
        WaveHeader *h = Out.head;
        if (h == nullptr) {
            std::memset(stream, 0, left);  // 0.0f: silence until the player queues more
            return;
        }
        std::uint32_t n = h->dwBufferLength - Out.headOffset;
        if (n > left) n = left;
        std::memcpy(stream, h->lpData + Out.headOffset, n);
        stream += n;
        left -= n;
        Out.headOffset += n;
        if (Out.headOffset == h->dwBufferLength) {
            Out.head = h->lpNext;
            if (Out.head == nullptr) Out.tail = nullptr;
            Out.headOffset = 0;
            h->lpNext = nullptr;
            // Released: the player reads the buffer's header only after it sees this bit.
            HeaderSetFlags(h, (HeaderFlags(h) & ~HEADER_QUEUED) | HEADER_DONE);
        }
    }
}

// Keeps stderr closed while the backends try their devices: the programs say
// nothing, also when no device opens (ALSA reports a missing card there).
struct QuietStderr {
#if defined(__unix__)
    int saved = -1;
    QuietStderr() {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved = dup(STDERR_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
#endif
};

std::uint32_t Check(WaveOutHandle handle, std::uint32_t size) {
    if (handle != Handle() || Out.device == 0) return WAVE_INVALID_HANDLE;
    if (size < sizeof(WaveHeader)) return WAVE_INVALID_PARAM;
    return WAVE_OK;
}

}  // namespace

std::uint32_t WaveOutOpen(WaveOutHandle *handle, const WaveFormat *format) {
    *handle = nullptr;
    if (Out.device != 0) return WAVE_ALLOCATED;
    if (format->formatTag != WAVE_FORMAT_IEEE_FLOAT || format->bitsPerSample != 32) return WAVE_BAD_FORMAT;
    // The process ends when it is killed; SDL must not turn SIGINT and SIGTERM
    // into events that nobody reads. At override priority, so that
    // SDL_NO_SIGNAL_HANDLERS=0 in the environment cannot bring them back.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return WAVE_NO_DRIVER;
    SDL_AudioSpec want = {};
    want.freq = int(format->samplesPerSec);
    want.format = AUDIO_F32;
    want.channels = Uint8(format->channels);
    want.samples = SDL_CALLBACK_FRAMES;
    want.callback = SdlPlay;
    SDL_AudioSpec have = {};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return WAVE_NO_DRIVER;
    Out.device = device;
    SDL_PauseAudioDevice(device, 0);
    *handle = Handle();
    return WAVE_OK;
}

std::uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    if (const std::uint32_t r = Check(handle, size); r != WAVE_OK) return r;
    HeaderSetFlags(header, HeaderFlags(header) | HEADER_PREPARED);
    return WAVE_OK;
}

std::uint32_t WaveOutUnprepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    if (const std::uint32_t r = Check(handle, size); r != WAVE_OK) return r;
    const std::uint32_t flags = HeaderFlags(header);
    if (flags & HEADER_QUEUED) return WAVE_STILL_PLAYING;
    HeaderSetFlags(header, flags & ~HEADER_PREPARED);
    return WAVE_OK;
}

std::uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    if (const std::uint32_t r = Check(handle, size); r != WAVE_OK) return r;
    const std::uint32_t flags = HeaderFlags(header);
    if ((flags & HEADER_PREPARED) == 0) return WAVE_UNPREPARED;
    if (flags & HEADER_QUEUED) return WAVE_STILL_PLAYING;
    header->lpNext = nullptr;
    HeaderSetFlags(header, (flags & ~HEADER_DONE) | HEADER_QUEUED);
    SDL_LockAudioDevice(Out.device);
    if (Out.tail == nullptr) {
        Out.head = header;
    } else {
        Out.tail->lpNext = header;
    }
    Out.tail = header;
    SDL_UnlockAudioDevice(Out.device);
    return WAVE_OK;
}

void WaveOutSleep(std::uint32_t milliseconds) { SDL_Delay(milliseconds); }

}  // namespace player
