// The song of tune2 (extended). A placeholder until the real song is compiled
// in: two bars at 150 beats per minute, a sine that modulates its own phase, a
// square bass panned from side to side and a triangle arpeggio whose volume
// rises.
#include "trackfile/song_builder.h"

namespace {

using namespace trackfile::build;
using synth::EV_END;
using synth::EV_NOTE_OFF;
using synth::EV_PAN;
using synth::EV_SELF_MOD;
using synth::EV_TEMPO;
using synth::EV_VOLUME;

// Last tick, counted from 0: two bars of four beats at 24 ticks each make 192 ticks, 0 to 191.
constexpr int END_TICK = 191;

// Only this channel sets the tempo. The stronger self-modulation at tick 72 is listed ahead of the
// note that starts there.
constexpr auto kLead = Sequence({
    {0, EV_TEMPO, 125}, {0, EV_TEMPO, 150}, {0, EV_SELF_MOD, 60},
    {0, Note('E', 5), 30}, {24, Note('D', 5), 30}, {48, Note('C', 5), 30}, {72, EV_SELF_MOD, 140},
    {72, Note('D', 5), 30}, {96, Note('E', 5), 30}, {120, Note('E', 5), 30}, {144, Note('E', 5), 30},
    {168, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

// Pan swaps between 40 and 216, each 88 from 128, every 48 ticks as the bass note changes.
constexpr auto kBass = Sequence({
    {0, Note('C', 2), 24}, {0, EV_PAN, 40}, {48, EV_PAN, 216}, {48, Note('G', 1), 24}, {96, EV_PAN, 40},
    {96, Note('A', 1), 24}, {144, EV_PAN, 216}, {144, Note('E', 1), 24}, {186, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

// Every note carries 255, so the rise comes from the volume events: 8, 16, 24, 32, one per 48-tick
// chord, listed ahead of its first note.
constexpr auto kArpeggio = Sequence({
    {0, EV_VOLUME, 8},
    {0, Note('C', 4), 255}, {8, Note('E', 4), 255}, {16, Note('G', 4), 255}, {24, Note('C', 5), 255},
    {48, EV_VOLUME, 16},
    {48, Note('B', 3), 255}, {56, Note('D', 4), 255}, {64, Note('G', 4), 255}, {72, Note('B', 4), 255},
    {96, EV_VOLUME, 24},
    {96, Note('A', 3), 255}, {104, Note('C', 4), 255}, {112, Note('E', 4), 255}, {120, Note('A', 4), 255},
    {144, EV_VOLUME, 32},
    {144, Note('G', 3), 255}, {152, Note('B', 3), 255}, {160, Note('E', 4), 255}, {168, Note('G', 4), 255},
    {184, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr ChannelSetup kLeadSetup{.attackStep = 0.003f, .sustainLevel = 0.6f};
constexpr ChannelSetup kBassSetup{.waveform = synth::WAVE_SQUARE, .mixLevel = 0.5f, .attackStep = 0.05f,
                                  .sustainLevel = 0.7f};
constexpr ChannelSetup kArpeggioSetup{.waveform = synth::WAVE_TRIANGLE, .attackStep = 0.05f,
                                      .decayStep = -0.0005f, .sustainLevel = 0.2f};

// Position is the channel number: lead 0, bass 1, arpeggio 2.
constexpr Channel kChannels[] = {
    {kLeadSetup, kLead},
    {kBassSetup, kBass},
    {kArpeggioSetup, kArpeggio},
};

// Stops the build if an edit leaves one channel ending on a different tick from the others.
static_assert(EndTick(kLead) == END_TICK && EndTick(kBass) == END_TICK && EndTick(kArpeggio) == END_TICK);

constexpr Song kSong{ImageFormat::Extended, kChannels, {"Placeholder two", "tunes", ""}};
// The size is a template argument, so the song is measured at compile time before its bytes are
// built.
constexpr auto kBytes = BuildImage<ImageLength(kSong)>(kSong);

}  // namespace

namespace trackfile {
// Points into kBytes, whose static storage lasts for the whole program; constinit rules out
// start-up code.
constinit const SongImage Tune2Image{kBytes.data(), std::uint32_t(kBytes.size())};
}
