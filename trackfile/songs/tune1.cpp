// The song of tune1 (extended). A placeholder until the real song is compiled
// in: two bars at 150 beats per minute, a sine modulating a rising-saw lead's
// phase through bus 0, a triangle bass, a noise hat and a sine echo on a
// feedback delay line; notes are released with note-off 255.
#include "trackfile/song_builder.h"

namespace {

using namespace trackfile::build;
using synth::EV_DELAY_FEEDBACK;
using synth::EV_DELAY_MODE;
using synth::EV_DELAY_TICKS;
using synth::EV_DETUNE;
using synth::EV_END;
using synth::EV_NOTE_OFF;
using synth::EV_PHASE;
using synth::EV_TEMPO;

constexpr int END_TICK = 191;

// Channel 0: not heard; feeds bus 0 of slot 1, channel 1's phase.
constexpr auto kModulator = Sequence({
    {0, EV_TEMPO, 125}, {0, EV_TEMPO, 150},
    {0, Note('C', 5), 64}, {48, Note('A', 4), 64}, {96, Note('F', 4), 64}, {144, Note('G', 4), 64},
    {186, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kLead = Sequence({
    {0, Note('C', 4), 32}, {0, EV_PHASE, 0}, {18, Note('E', 4), 32}, {36, Note('G', 4), 32},
    {48, Note('A', 4), 32}, {66, Note('G', 4), 32}, {84, EV_NOTE_OFF, 255},
    {96, Note('F', 4), 32}, {114, Note('A', 4), 32}, {132, Note('C', 5), 32},
    {144, Note('B', 4), 32}, {162, Note('G', 4), 32}, {180, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kBass = Sequence({
    {0, EV_DETUNE, 128 + 40},
    {0, Note('C', 2), 48}, {24, Note('C', 3), 40}, {48, Note('A', 1), 48}, {72, Note('A', 2), 40},
    {96, Note('F', 1), 48}, {120, Note('F', 2), 40}, {144, Note('G', 1), 48}, {168, Note('G', 2), 40},
    {186, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kHat = Sequence({
    {12, Note('C', 6), 20}, {36, Note('C', 6), 20}, {60, Note('C', 6), 20}, {84, Note('C', 6), 20},
    {108, Note('C', 6), 20}, {132, Note('C', 6), 20}, {156, Note('C', 6), 20}, {180, Note('C', 6), 28},
    {END_TICK, EV_END, 0},
});

// A delay of 12 ticks with feedback 100/255.
constexpr auto kEcho = Sequence({
    {0, EV_DELAY_TICKS, 12}, {0, EV_DELAY_FEEDBACK, 100}, {0, EV_DELAY_MODE, 1},
    {24, Note('E', 5), 24}, {30, EV_NOTE_OFF, 255}, {120, Note('C', 6), 24}, {126, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr ChannelSetup kModulatorSetup{.route = 0x01, .busSend = 0.3f};
constexpr ChannelSetup kLeadSetup{.waveform = synth::WAVE_SAW_UP, .mixLevel = 0.6f, .pan = 150,
                                  .attackStep = 0.004f, .sustainLevel = 0.7f, .releaseStep = -0.0003f};
constexpr ChannelSetup kBassSetup{.waveform = synth::WAVE_TRIANGLE, .attackStep = 0.02f, .sustainLevel = 0.8f};
constexpr ChannelSetup kHatSetup{.waveform = synth::WAVE_NOISE, .pan = 100, .attackStep = 0.5f, .decayStep = -0.004f,
                                 .sustainLevel = 0.0f, .sustainHold = 0, .releaseStep = -0.01f};
constexpr ChannelSetup kEchoSetup{.pan = 90, .attackStep = 0.01f, .releaseStep = -0.002f};

constexpr Channel kChannels[] = {
    {kModulatorSetup, kModulator},
    {kLeadSetup, kLead},
    {kBassSetup, kBass},
    {kHatSetup, kHat},
    {kEchoSetup, kEcho},
};

static_assert(EndTick(kModulator) == END_TICK && EndTick(kLead) == END_TICK && EndTick(kBass) == END_TICK &&
              EndTick(kHat) == END_TICK && EndTick(kEcho) == END_TICK);

constexpr Song kSong{ImageFormat::Extended, kChannels, {"Placeholder one", "tunes", "C major loop"}};
constexpr auto kBytes = BuildImage<ImageLength(kSong)>(kSong);

}  // namespace

namespace trackfile {
constinit const SongImage Tune1Image{kBytes.data(), std::uint32_t(kBytes.size())};
}
