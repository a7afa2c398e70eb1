// A device layer for unit tests: it logs every call, plays buffers only when
// the test says so, answers unprepare with still-playing on request, and can
// stop the player's endless loops after a number of sleeps by jumping back
// into the test. It cannot wake the player: a wait for a header is a sleep of
// the poll interval, logged as a wait, and counts as a sleep below.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "player/wave_out.h"

namespace player::scripted {

enum class Call : std::uint8_t { Init, Open, Prepare, Unprepare, Write, Sleep, Wait, Render };

struct Record {
    Call call;
    int header;            // ring slot the call was about, -1 for none
    std::uint32_t result;  // device calls: what the layer answered
    std::uint32_t detail;  // Init: control word; Open: NoiseSeed; Render: frames; Sleep, Wait: milliseconds
};

struct Script {
    bool deviceOpens = true;
    // Buffers the device finishes, oldest first, at each sleep.
    int finishPerSleep = 0;
    // The next this many unprepare calls answer still-playing.
    int stillPlayingReplies = 0;
    // Once this many sleeps have been logged (or the log is full), the next
    // sleep or unprepare jumps to *stop. 0: never.
    int stopAfterSleeps = 0;
    std::jmp_buf *stop = nullptr;
    // Called with every header the device accepts, as it accepts it.
    void (*onWrite)(const WaveHeader *header) = nullptr;
};

inline constexpr int LOG_CAPACITY = 1024;

void Reset(const Script &script);
Script &CurrentScript();

int LogLength();
const Record &LogEntry(int i);
void Log(Call call, int header, std::uint32_t result, std::uint32_t detail);

// The ring slot of a header or buffer address, -1 if it is none of the four.
int SlotOf(const void *headerOrBuffer);

// The device plays the oldest queued buffer to its end.
void FinishOldest();
// The device finishes one buffer out of order (a device that does not keep
// order, to show the player keeps it anyway).
void Finish(int slot);
int QueuedCount();

}  // namespace player::scripted
