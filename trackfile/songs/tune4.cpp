// The song of tune4 (compact, second revision). A placeholder until the real
// song is compiled in: two bars at 130 beats per minute, a sine lead that bends
// down at the ends of its phrases, a triangle bass cut short by note-offs and a
// noise snare whose volume changes; the whole song replays from its start.
#include "trackfile/song_builder.h"

namespace {

using namespace trackfile::build;
using synth::EV_BEND_DOWN;
using synth::EV_END;
using synth::EV_NOTE_OFF;
using synth::EV_TEMPO;
using synth::EV_VOLUME;

constexpr int END_TICK = 191;

constexpr auto kLead = Sequence({
    {0, EV_TEMPO, 125}, {0, EV_TEMPO, 130},
    {0, Note('D', 5), 36}, {24, Note('F', 5), 36}, {48, Note('A', 5), 36}, {72, Note('G', 5), 36},
    {84, EV_BEND_DOWN, 2}, {88, EV_BEND_DOWN, 2},
    {96, Note('F', 5), 36}, {120, Note('E', 5), 36}, {144, Note('D', 5), 36},
    {168, EV_BEND_DOWN, 1}, {176, EV_BEND_DOWN, 1}, {184, EV_NOTE_OFF, 0},
    {END_TICK, EV_END, 0},
});

// Note-off with argument 0 sets the velocity to 0: the note stops at once.
constexpr auto kBass = Sequence({
    {0, Note('D', 2), 56}, {18, EV_NOTE_OFF, 0}, {24, Note('D', 2), 56}, {42, EV_NOTE_OFF, 0},
    {48, Note('A', 1), 56}, {66, EV_NOTE_OFF, 0}, {72, Note('C', 2), 56}, {90, EV_NOTE_OFF, 0},
    {96, Note('A', 1, 1), 56}, {114, EV_NOTE_OFF, 0}, {120, Note('A', 1, 1), 56}, {138, EV_NOTE_OFF, 0},
    {144, Note('A', 1), 56}, {162, EV_NOTE_OFF, 0}, {168, Note('A', 1), 56}, {186, EV_NOTE_OFF, 0},
    {END_TICK, EV_END, 0},
});

constexpr auto kSnare = Sequence({
    {24, Note('C', 4), 32}, {72, Note('C', 4), 32}, {120, Note('C', 4), 32},
    {156, EV_VOLUME, 16}, {156, Note('C', 4), 255}, {168, EV_VOLUME, 24}, {168, Note('C', 4), 255},
    {180, Note('C', 4), 40},
    {END_TICK, EV_END, 0},
});

constexpr ChannelSetup kLeadSetup{.attackStep = 0.005f, .decayStep = -0.00005f, .sustainLevel = 0.7f};
constexpr ChannelSetup kBassSetup{.waveform = synth::WAVE_TRIANGLE, .attackStep = 0.05f, .sustainLevel = 0.8f};
constexpr ChannelSetup kSnareSetup{.waveform = synth::WAVE_NOISE, .amplitudeDecay = 0.9998f, .pan = 140,
                                   .attackStep = 0.25f, .decayStep = -0.002f, .sustainLevel = 0.0f,
                                   .sustainHold = 0, .releaseStep = -0.01f};

constexpr Channel kChannels[] = {
    {kLeadSetup, kLead},
    {kBassSetup, kBass},
    {kSnareSetup, kSnare},
};

static_assert(EndTick(kLead) == END_TICK && EndTick(kBass) == END_TICK && EndTick(kSnare) == END_TICK);

constexpr Song kSong{ImageFormat::Compact2, kChannels, {}};
constexpr auto kBytes = BuildImage<ImageLength(kSong)>(kSong);

}  // namespace

namespace trackfile {
constinit const SongImage Tune4Image{kBytes.data(), std::uint32_t(kBytes.size())};
}
