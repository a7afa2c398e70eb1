// The song of tune5 (compact, second revision). A placeholder until the real
// song is compiled in: one bar and a half at 145 beats per minute, a filtered
// rising-saw bass whose band-pass opens and closes, a square lead with a sine
// pushing its phase, a defined start phase and a pitch change without a new note.
#include "trackfile/song_builder.h"

namespace {

using namespace trackfile::build;
using synth::EV_CUTOFF_A;
using synth::EV_CUTOFF_B;
using synth::EV_END;
using synth::EV_NOTE_OFF;
using synth::EV_PHASE;
using synth::EV_PITCH;
using synth::EV_RESONANCE_A;
using synth::EV_TEMPO;

constexpr int END_TICK = 143;

constexpr auto kBass = Sequence({
    {0, EV_TEMPO, 125}, {0, EV_TEMPO, 145},
    {0, EV_CUTOFF_A, 40}, {0, EV_CUTOFF_B, 4}, {0, EV_RESONANCE_A, 120},
    {0, Note('E', 2), 48}, {12, Note('E', 2), 48}, {24, Note('E', 3), 48}, {36, Note('E', 2), 48},
    {48, EV_CUTOFF_A, 90}, {48, Note('G', 2), 48}, {60, Note('G', 2), 48}, {72, Note('G', 3), 48},
    {84, Note('G', 2), 48}, {96, EV_CUTOFF_A, 160}, {96, Note('A', 2), 48}, {108, Note('A', 2), 48},
    {120, EV_CUTOFF_A, 40}, {120, Note('B', 2), 48}, {132, EV_NOTE_OFF, 0},
    {END_TICK, EV_END, 0},
});

// Channel 1: not heard; pushes channel 2's phase.
constexpr auto kModulator = Sequence({
    {0, Note('E', 6), 64}, {48, Note('G', 6), 64}, {96, Note('B', 6), 64}, {132, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr auto kLead = Sequence({
    {0, Note('E', 4), 20}, {0, EV_PHASE, 0}, {36, Note('G', 4), 20}, {48, Note('B', 4), 20},
    {72, EV_PITCH, Note('A', 4)}, {96, Note('B', 4), 20}, {108, EV_PITCH, Note('D', 5)},
    {120, Note('E', 5), 20}, {132, EV_NOTE_OFF, 255},
    {END_TICK, EV_END, 0},
});

constexpr ChannelSetup kBassSetup{.waveform = synth::WAVE_SAW_UP, .attackStep = 0.05f, .sustainLevel = 0.7f};
constexpr ChannelSetup kModulatorSetup{.route = 0x02, .busSend = 0.1f};
constexpr ChannelSetup kLeadSetup{.waveform = synth::WAVE_SQUARE, .pitchSlide = 0.999999f, .pan = 200,
                                  .attackStep = 0.002f, .sustainLevel = 0.6f};

constexpr Channel kChannels[] = {
    {kBassSetup, kBass},
    {kModulatorSetup, kModulator},
    {kLeadSetup, kLead},
};

static_assert(EndTick(kBass) == END_TICK && EndTick(kModulator) == END_TICK && EndTick(kLead) == END_TICK);

constexpr Song kSong{ImageFormat::Compact2, kChannels, {}};
constexpr auto kBytes = BuildImage<ImageLength(kSong)>(kSong);

}  // namespace

namespace trackfile {
constinit const SongImage Tune5Image{kBytes.data(), std::uint32_t(kBytes.size())};
}
