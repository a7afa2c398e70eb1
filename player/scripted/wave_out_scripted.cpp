// The scripted device layer: a log, a queue of written headers and the
// test's script.
#include "player/scripted/wave_out_scripted.h"

#include "player/ring.h"
#include "synth/numeric.h"

namespace player::scripted {

namespace {

// Imitates an audio device by moving flags on the caller's thread; no sound is made and no time
// passes. A written header joins a first-in, first-out queue, and a sleep or the test takes it out
// and marks it done, after which unprepare accepts it. All functions share the one Dev, so a test
// calls Reset before it drives the player. The device calls log their results, and a sleep or an
// unprepare can leave the player through longjmp.
struct ScriptedDevice {
    Script script;
    Record log[LOG_CAPACITY];
    int logLength;
    int sleeps;
    WaveHeader *queue[RING_LENGTH * 2];
    int queued;
    char handleTarget;
};

ScriptedDevice Dev;

// The address serves only as a unique non-null value to compare with; nothing is read through it.
WaveOutHandle Handle() { return reinterpret_cast<WaveOutHandle>(&Dev.handleTarget); }

void StopIfDue() {
    const bool full = Dev.logLength >= LOG_CAPACITY;
    const bool due = Dev.script.stopAfterSleeps > 0 && Dev.sleeps >= Dev.script.stopAfterSleeps;
    // longjmp runs no destructors, so the frames it skips must hold no objects that need them, and
    // the function that called setjmp must still be active.
    if ((full || due) && Dev.script.stop != nullptr) std::longjmp(*Dev.script.stop, 1);
}

// The device's side of a sleep: it plays on and may stop the test.
void Slept() {
    // Count, finish, then stop: with stopAfterSleeps at 3, the third sleep still hands back its
    // buffers before it jumps.
    ++Dev.sleeps;
    for (int i = 0; i < Dev.script.finishPerSleep; ++i) FinishOldest();
    StopIfDue();
}

// The index must be below queued. Closing the gap keeps the write order: taking index 1 from A, B,
// C leaves A, C. The prepared bit stays set until the player unprepares the header.
void MarkDone(int index) {
    WaveHeader *h = Dev.queue[index];
    for (int i = index; i + 1 < Dev.queued; ++i) Dev.queue[i] = Dev.queue[i + 1];
    --Dev.queued;
    HeaderSetFlags(h, (HeaderFlags(h) & ~HEADER_QUEUED) | HEADER_DONE);
}

}  // namespace

// Clears the log, counters and queue along with the script; the flags in Headers are not touched.
void Reset(const Script &script) {
    Dev = ScriptedDevice{};
    Dev.script = script;
}

Script &CurrentScript() { return Dev.script; }

int LogLength() { return Dev.logLength; }
const Record &LogEntry(int i) { return Dev.log[i]; }

void Log(Call call, int header, std::uint32_t result, std::uint32_t detail) {
    // A full log drops new records and keeps the first 1024.
    if (Dev.logLength < LOG_CAPACITY) Dev.log[Dev.logLength++] = Record{call, header, result, detail};
}

int SlotOf(const void *headerOrBuffer) {
    for (std::uint32_t k = 0; k < RING_LENGTH; ++k) {
        // A buffer matches by its start address only; a pointer further into it gives -1.
        if (headerOrBuffer == &Headers[k] || headerOrBuffer == Headers[k].lpData) return int(k);
    }
    return -1;
}

void FinishOldest() {
    // An empty queue is left alone, so finishPerSleep may exceed the number of queued buffers.
    if (Dev.queued > 0) MarkDone(0);
}

void Finish(int slot) {
    for (int i = 0; i < Dev.queued; ++i) {
        if (Dev.queue[i] == &Headers[slot]) {
            MarkDone(i);
            return;
        }
    }
}

int QueuedCount() { return Dev.queued; }

}  // namespace player::scripted

namespace player {

using scripted::Call;
using scripted::Dev;

std::uint32_t WaveOutOpen(WaveOutHandle *handle, const WaveFormat *format) {
    const bool ok = Dev.script.deviceOpens && format->formatTag == WAVE_FORMAT_IEEE_FLOAT;
    *handle = ok ? scripted::Handle() : nullptr;
    const std::uint32_t result = ok ? WAVE_OK : WAVE_NO_DRIVER;
    scripted::Log(Call::Open, -1, result, synth::NoiseSeed);
    return result;
}

std::uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    std::uint32_t result = WAVE_OK;
    if (handle != scripted::Handle()) {
        result = WAVE_INVALID_HANDLE;
    } else if (size != sizeof(WaveHeader)) {
        result = WAVE_INVALID_PARAM;
    } else {
        HeaderSetFlags(header, HeaderFlags(header) | HEADER_PREPARED);
    }
    scripted::Log(Call::Prepare, scripted::SlotOf(header), result, size);
    return result;
}

std::uint32_t WaveOutUnprepareHeader(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    // The drain loop retries a still-playing header without sleeping, so this check is what can
    // end it once the log is full.
    scripted::StopIfDue();
    std::uint32_t result = WAVE_OK;
    const std::uint32_t flags = HeaderFlags(header);
    if (handle != scripted::Handle()) {
        result = WAVE_INVALID_HANDLE;
    } else if (size != sizeof(WaveHeader)) {
        result = WAVE_INVALID_PARAM;
    } else if (Dev.script.stillPlayingReplies > 0) {
        // Tested before the queued bit, so a scripted reply is used up even if the header is
        // queued anyway. The flags stay unchanged and the caller can retry.
        --Dev.script.stillPlayingReplies;
        result = WAVE_STILL_PLAYING;
    } else if (flags & HEADER_QUEUED) {
        result = WAVE_STILL_PLAYING;
    } else {
        HeaderSetFlags(header, flags & ~HEADER_PREPARED);
    }
    scripted::Log(Call::Unprepare, scripted::SlotOf(header), result, size);
    return result;
}

std::uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader *header, std::uint32_t size) {
    std::uint32_t result = WAVE_OK;
    const std::uint32_t flags = HeaderFlags(header);
    if (handle != scripted::Handle()) {
        result = WAVE_INVALID_HANDLE;
    } else if (size != sizeof(WaveHeader)) {
        result = WAVE_INVALID_PARAM;
    } else if ((flags & HEADER_PREPARED) == 0) {
        result = WAVE_UNPREPARED;
    } else if (flags & HEADER_QUEUED) {
        result = WAVE_STILL_PLAYING;
    } else {
        HeaderSetFlags(header, (flags & ~HEADER_DONE) | HEADER_QUEUED);
        // The queued bit refuses a second write of the same header, so the four ring headers fit
        // in the eight places.
        Dev.queue[Dev.queued++] = header;
        if (Dev.script.onWrite != nullptr) Dev.script.onWrite(header);
    }
    scripted::Log(Call::Write, scripted::SlotOf(header), result, size);
    return result;
}

void WaveOutSleep(std::uint32_t milliseconds) {
    scripted::Log(Call::Sleep, -1, WAVE_OK, milliseconds);
    scripted::Slept();
}

// Returns after one simulated sleep whether or not this header is done, so the caller has to test
// it again.
void WaveOutWaitForDone(WaveHeader *header, std::uint32_t milliseconds) {
    scripted::Log(Call::Wait, scripted::SlotOf(header), WAVE_OK, milliseconds);
    scripted::Slept();
}

}  // namespace player
