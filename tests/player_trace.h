// The scripted device's log as a line of words, for tests of the player.
#pragma once

#include <string>

#include "player/scripted/wave_out_scripted.h"
#include "player/wave_out.h"
#include "tests/player_test_engine.h"

namespace player_test {

// The log as words: I init, O open, U unprepare, R render, P prepare, W write,
// S sleep, D wait for a header's done bit; a digit is the ring slot, "=33" a still-playing answer, "+in" and
// "-out" a faded block.
inline std::string Trace(int from = 0) {
    using player::scripted::Call;
    std::string s;
    for (int i = from; i < player::scripted::LogLength(); ++i) {
        const player::scripted::Record &r = player::scripted::LogEntry(i);
        if (!s.empty()) s += ' ';
        switch (r.call) {
        case Call::Init: s += 'I'; break;
        case Call::Open: s += 'O'; break;
        case Call::Prepare: s += 'P'; break;
        case Call::Unprepare: s += 'U'; break;
        case Call::Write: s += 'W'; break;
        case Call::Sleep: s += 'S'; break;
        case Call::Wait: s += 'D'; break;
        case Call::Render: s += 'R'; break;
        }
        if (r.header >= 0) s += char('0' + r.header);
        if (r.call == Call::Unprepare && r.result == player::WAVE_STILL_PLAYING) s += "=33";
        if (r.call == Call::Render && r.result == FADE_IN) s += "+in";
        if (r.call == Call::Render && r.result == FADE_OUT) s += "-out";
    }
    return s;
}

}  // namespace player_test
