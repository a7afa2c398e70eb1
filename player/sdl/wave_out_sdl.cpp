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

// Samples per SDL callback: 8192 frames, 186 ms. Every wake of SDL's audio
// thread is the device layer's cost, and it wakes for each callback and for
// each request of the sound server, whose period grows with the buffer:
// PulseAudio sets its sink's latency to about (buffer - 40 ms) / 2, 26 ms at
// 4096 frames and 73 ms at 8192, and asks for data once per period. 8192
// frames is as much as the extended programs' ring holds (4 x 2048): a
// callback takes the whole ring, and the player has the 186 ms until the
// next one to render it again, the same time it had with two callbacks to
// the ring.
constexpr Uint16 SDL_CALLBACK_FRAMES = 8192;

// At start the server asks for callbacks back to back, to fill its buffer,
// while a program that queues one buffer per poll has queued one 2048-frame
// buffer: the second callback would run dry after it, and the song would
// have a gap after its first 46 ms. So until the first sound, callbacks play
// silence while less than a callback's worth is queued; the first few only,
// so that a player that never queues that much is still heard.
constexpr int START_CALLBACKS = 4;

// The one device. The queue is linked through the headers' lpNext fields,
// like the system's, so it needs no storage of its own. head, tail and
// headOffset change only under the device lock (the callback runs under it),
// and so do queuedBytes, what is left to play of the queued headers, and
// silentStarts, the callbacks played as silence so far before the first
// sound (START_CALLBACKS once it has begun). The callback posts `returned`
// once for every buffer it hands back, to wake a player that waits for one.
struct SdlWaveOut {
    SDL_AudioDeviceID device;
    WaveHeader *head;
    WaveHeader *tail;
    std::uint32_t headOffset;
    std::uint32_t queuedBytes;
    int silentStarts;
    SDL_sem *returned;
};

SdlWaveOut Out;

WaveOutHandle Handle() { return reinterpret_cast<WaveOutHandle>(&Out); }

void SDLCALL SdlPlay(void *, Uint8 *stream, int length) {
    std::uint32_t left = std::uint32_t(length);
    if (Out.silentStarts < START_CALLBACKS) {
        if (Out.queuedBytes < left) {
            ++Out.silentStarts;
            std::memset(stream, 0, left);  // 0.0f: not started yet
            return;
        }
        Out.silentStarts = START_CALLBACKS;
    }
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
        Out.queuedBytes -= n;
        if (Out.headOffset == h->dwBufferLength) {
            Out.head = h->lpNext;
            if (Out.head == nullptr) Out.tail = nullptr;
            Out.headOffset = 0;
            h->lpNext = nullptr;
            // Released: the player reads the buffer's header only after it sees this bit.
            HeaderSetFlags(h, (HeaderFlags(h) & ~HEADER_QUEUED) | HEADER_DONE);
            SDL_SemPost(Out.returned);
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
    if (Out.returned == nullptr) Out.returned = SDL_CreateSemaphore(0);
    if (Out.returned == nullptr) return WAVE_NO_DRIVER;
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
    Out.queuedBytes += header->dwBufferLength;
    SDL_UnlockAudioDevice(Out.device);
    return WAVE_OK;
}

void WaveOutSleep(std::uint32_t milliseconds) { SDL_Delay(milliseconds); }

// Only the callback takes a header out of the queue, and it posts each time:
// a post for another header sends the loop round again, and a header handed
// back before the loop starts leaves it at once.
void WaveOutWaitForDone(WaveHeader *header, std::uint32_t milliseconds) {
    if (Out.device == 0 || (HeaderFlags(header) & (HEADER_QUEUED | HEADER_DONE)) == 0) {
        SDL_Delay(milliseconds);  // no device, or not a header it holds: nothing will come back
        return;
    }
    while ((HeaderFlags(header) & HEADER_DONE) == 0) SDL_SemWait(Out.returned);
}

}  // namespace player
