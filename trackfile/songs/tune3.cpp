// The song of tune3 and tune6 (compact, first revision). A placeholder until
// the real song is compiled in: two bars in A minor at 140 beats per minute,
// a sine lead whose phase a silent sine one octave up pushes, a triangle bass
// and a noise hat; every channel loops back to tick 48.
#include "trackfile/song_builder.h"

namespace {

using namespace trackfile::build;
using synth::EV_END;
using synth::EV_LOOP;
using synth::EV_NOTE_OFF;
using synth::EV_TEMPO;

constexpr int LOOP_TICK = 48;
constexpr int END_TICK = 191;

// Channel 0: not heard; pushes channel 2's phase (route target 2), a
// two-operator phase modulation. It also sets the tempo in tick 0.
constexpr auto kModulator = Sequence({
    {0, EV_TEMPO, 125}, {0, EV_TEMPO, 140},
    {0, Note('A', 5), 64}, {12, Note('C', 6), 64}, {24, Note('E', 6), 64}, {36, Note('A', 6), 64},
    {LOOP_TICK, EV_LOOP, 0},
    {48, Note('G', 6), 64}, {60, Note('E', 6), 64}, {72, Note('C', 6), 64}, {84, Note('D', 6), 64},
    {96, Note('E', 6), 64}, {108, Note('D', 6), 64}, {120, Note('C', 6), 64}, {132, Note('B', 5), 64},
    {144, Note('A', 5), 64}, {180, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kBass = Sequence({
    {0, Note('A', 2), 48}, {24, Note('A', 2), 40},
    {LOOP_TICK, EV_LOOP, 0},
    {48, Note('F', 2), 48}, {72, Note('F', 2), 40}, {96, Note('C', 3), 48}, {120, Note('C', 3), 40},
    {144, Note('G', 2), 48}, {168, Note('E', 2), 40},
    {END_TICK, EV_END, 0},
});

constexpr auto kLead = Sequence({
    {0, Note('A', 4), 40}, {12, Note('C', 5), 40}, {24, Note('E', 5), 40}, {36, Note('A', 5), 40},
    {LOOP_TICK, EV_LOOP, 0},
    {48, Note('G', 5), 40}, {60, Note('E', 5), 40}, {72, Note('C', 5), 40}, {84, Note('D', 5), 40},
    {96, Note('E', 5), 40}, {108, Note('D', 5), 40}, {120, Note('C', 5), 40}, {132, Note('B', 4), 40},
    {144, Note('A', 4), 40}, {180, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kHat = Sequence({
    {0, Note('C', 6), 24}, {12, Note('C', 6), 12}, {24, Note('C', 6), 24}, {36, Note('C', 6), 12},
    {LOOP_TICK, EV_LOOP, 0},
    {48, Note('C', 6), 24}, {60, Note('C', 6), 12}, {72, Note('C', 6), 24}, {84, Note('C', 6), 12},
    {96, Note('C', 6), 24}, {108, Note('C', 6), 12}, {120, Note('C', 6), 24}, {132, Note('C', 6), 12},
    {144, Note('C', 6), 24}, {156, Note('C', 6), 12}, {168, Note('C', 6), 24}, {180, Note('C', 6), 12},
    {END_TICK, EV_END, 0},
});

constexpr ChannelSetup kModulatorSetup{.route = 0x02, .busSend = 0.25f};
constexpr ChannelSetup kBassSetup{.waveform = synth::WAVE_TRIANGLE, .attackStep = 0.02f, .sustainLevel = 0.6f};
constexpr ChannelSetup kLeadSetup{.pan = 160};
// Short and self-releasing: decay straight into release.
constexpr ChannelSetup kHatSetup{.waveform = synth::WAVE_NOISE, .pan = 96, .attackStep = 0.5f, .decayStep = -0.004f,
                                 .sustainLevel = 0.0f, .sustainHold = 0, .releaseStep = -0.01f};

constexpr Channel kChannels[] = {
    {kModulatorSetup, kModulator},
    {kBassSetup, kBass},
    {kLeadSetup, kLead},
    {kHatSetup, kHat},
};

static_assert(EndTick(kModulator) == END_TICK && EndTick(kBass) == END_TICK && EndTick(kLead) == END_TICK &&
              EndTick(kHat) == END_TICK);

constexpr Song kSong{ImageFormat::Compact1, kChannels, {"Placeholder three", "tunes", "A minor loop"}};
constexpr auto kBytes = BuildImage<ImageLength(kSong)>(kSong);

}  // namespace

namespace trackfile {
constinit const SongImage Tune3Image{kBytes.data(), std::uint32_t(kBytes.size())};
}
