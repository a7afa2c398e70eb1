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

// Samples per SDL callback: 4096 frames, 93 ms, two of the extended
// programs' buffers and one of the compact programs'. The sound server
// starts a stream once its first callback has been written whole, so the
// first sound can come no sooner than the player has queued one callback's
// worth: a one-buffer-per-poll program with 2048-frame buffers has queued
// 4096 frames after its first poll, 8192 only after its fourth (75 ms).
// Every wake of SDL's audio thread is the device layer's cost, and it wakes
// for each callback and for each request of the sound server, whose period
// grows with the buffer (PulseAudio asks about every 26 ms at 4096 frames).
constexpr Uint16 SDL_CALLBACK_FRAMES = 4096;

// At start the server asks for callbacks back to back, to fill its buffer,
// while a program that queues one buffer per poll has queued only its
// first: a callback that played what there is would leave a gap after it.
// So the first START_CALLBACKS callbacks wait for the player to queue the
// rest of their length, START_WAIT_MILLISECONDS at most each. Before the
// first one returns the stream has not begun, and after it the server
// still holds the callback before: a wait within that is never heard. A
// player that never queues that much is still heard, after the wait.
constexpr int START_CALLBACKS = 4;
constexpr Uint32 START_WAIT_MILLISECONDS = 60;

// The one device. The queue is linked through the headers' lpNext fields,
// like the system's, so it needs no storage of its own. head, tail and
// headOffset change only under `lock`, and so do queuedBytes, what is left
// to play of the queued headers, and startCallbacks, the callbacks so far
// up to START_CALLBACKS. Not SDL's device lock: the callback holds that
// while it waits, and the writes it waits for must get in. A waiting
// callback sets `waiting`, and WaveOutWrite then signals `written`. The callback posts `returned` once for every buffer it hands
// back, to wake a player that waits for one.
struct SdlWaveOut {
    SDL_AudioDeviceID device;
    WaveHeader *head;
    WaveHeader *tail;
    std::uint32_t headOffset;
    std::uint32_t queuedBytes;
    int startCallbacks;
    bool waiting;
    SDL_mutex *lock;
    SDL_cond *written;
    SDL_sem *returned;
};

SdlWaveOut Out;

WaveOutHandle Handle() { return reinterpret_cast<WaveOutHandle>(&Out); }

// Waits, under the lock, until `length` bytes are queued or the wait's
// time is up.
void WaitForQueued(std::uint32_t length) {
    const Uint32 start = SDL_GetTicks();
    while (Out.queuedBytes < length) {
        const Uint32 waited = SDL_GetTicks() - start;
        if (waited >= START_WAIT_MILLISECONDS) return;
        Out.waiting = true;
        SDL_CondWaitTimeout(Out.written, Out.lock, START_WAIT_MILLISECONDS - waited);
        Out.waiting = false;
    }
}

void SDLCALL SdlPlay(void *, Uint8 *stream, int length) {
    std::uint32_t left = std::uint32_t(length);
    SDL_LockMutex(Out.lock);
    if (Out.startCallbacks < START_CALLBACKS) {
        ++Out.startCallbacks;
        WaitForQueued(left);
    }
    while (left > 0) {
        WaveHeader *h = Out.head;
        if (h == nullptr) {
            std::memset(stream, 0, left);  // 0.0f: silence until the player queues more
            break;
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
    SDL_UnlockMutex(Out.lock);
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
    if (Out.lock == nullptr) Out.lock = SDL_CreateMutex();
    if (Out.written == nullptr) Out.written = SDL_CreateCond();
    if (Out.returned == nullptr || Out.lock == nullptr || Out.written == nullptr) return WAVE_NO_DRIVER;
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
    SDL_LockMutex(Out.lock);
    if (Out.tail == nullptr) {
        Out.head = header;
    } else {
        Out.tail->lpNext = header;
    }
    Out.tail = header;
    Out.queuedBytes += header->dwBufferLength;
    if (Out.waiting) SDL_CondSignal(Out.written);
    SDL_UnlockMutex(Out.lock);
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
