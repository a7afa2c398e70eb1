// tunetool measure's figures of a stereo render at 44,100 frames a second:
// loudness and peaks after EBU R 128 (libebur128), DC, L/R correlation, the
// share of energy below 30 Hz, the strongest tone above 18 kHz and the
// longest silence. A figure that is minus infinity or undefined for the
// input (silence, a constant channel) is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "synth/song_header.h"

namespace tunetool {

namespace measure {
inline constexpr double SAMPLE_RATE = 44100.0;
// FFT frames: Hann-windowed, of this many samples, half overlapping; a
// render shorter than one has no FFT figures.
inline constexpr std::size_t FFT_SIZE = 16384;
// The low band: bins whose centre lies below this frequency, bin 0 included.
inline constexpr double LOW_BAND_HZ = 30.0;
// Tones: peaks of bins whose centre lies above this frequency ...
inline constexpr double TONE_FLOOR_HZ = 18000.0;
// ... whose power stands this far above the median power of the bins around
// them ...
inline constexpr double TONE_PROMINENCE_DB = 20.0;
// ... within this many bins on either side (±172 Hz), leaving out the peak's
// own main lobe of this many bins on either side.
inline constexpr std::size_t TONE_NEIGHBOURHOOD_BINS = 64;
inline constexpr std::size_t TONE_LOBE_BINS = 2;
// Fainter tones than this are not reported: the float samples' own rounding
// makes spurs a little below it.
inline constexpr double TONE_MIN_DBFS = -120.0;
// Silence: both channels below -90 dBFS, |x| < 10^(-90/20).
inline constexpr double SILENCE_DBFS = -90.0;
// DC windows: whole seconds from the start.
inline constexpr std::size_t DC_WINDOW_FRAMES = 44100;
// A channel whose standard deviation is below this is constant: no
// correlation.
inline constexpr double CONSTANT_BELOW = 1e-10;
}  // namespace measure

struct Tone {
    double frequencyHz;  // interpolated between bins
    double levelDbfs;    // a full-scale sine reads 0
};

struct Measurement {
    std::uint64_t frames = 0;
    std::optional<double> integratedLufs;   // BS.1770 gated; empty when every block is gated away
    std::optional<double> loudnessRangeLu;  // EBU Tech 3342; empty with the integrated loudness
    std::optional<double> truePeakDbtp;     // 4x oversampled, the louder channel
    std::optional<double> samplePeakDbfs;   // the louder channel
    std::optional<double> dcLeftDbfs, dcRightDbfs, dcDbfs;  // 20 log10 |mean|; dcDbfs the worse channel
    std::optional<double> dcWindowDbfs;     // the worst of either channel over each whole-second window
    double dcWindowStartSeconds = 0;        // where that window starts
    std::optional<double> correlation;      // Pearson, L against R
    std::optional<double> lowBandPercent;   // energy below 30 Hz, both channels
    std::optional<Tone> toneAbove18kHz;     // the strongest, of either channel
    double longestSilenceSeconds = 0;
    double longestSilenceStartSeconds = 0;
};

// Takes the render block by block, in order, and measures it at the end.
class Meter {
public:
    Meter();
    ~Meter();
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;
    void Add(const synth::StereoFrame *frames, std::size_t count);
    Measurement Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Measurement Measure(const synth::StereoFrame *frames, std::size_t count);

}  // namespace tunetool
