// tunetool measure's figures of signals whose figures are known by
// construction: sines of known level and frequency, offsets, opposite
// channels, gaps of silence.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/tunetool/fft.h"
#include "tools/tunetool/measure.h"

namespace {

using synth::StereoFrame;
using tunetool::Measurement;

// Measure and Meter take no sample rate, so the signals must be made at the rate the meter
// assumes. The case that tests n / 44100 has the same number written out as an integer.
constexpr double RATE = 44100.0;

// Levels are of the peak, not the RMS: -20 dBFS gives a sine that swings between -0.1 and 0.1.
double Amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// The phase comes from the frame index alone, so a frame can be computed in any order and no error
// builds up over a long signal.
double Sine(double hz, double dbfs, std::size_t n) {
    return Amplitude(dbfs) * std::sin(2.0 * std::numbers::pi * hz * double(n) / RATE);
}

// seconds of frames, each from its index.
std::vector<StereoFrame> Signal(double seconds, const std::function<StereoFrame(std::size_t)> &frame) {
    // Rounded rather than truncated, so that a product a hair below a whole number does not lose a
    // frame.
    std::vector<StereoFrame> frames(std::size_t(std::llround(seconds * RATE)));
    // Frames are made once each in ascending order; Noise relies on this, since its generator
    // moves on with every call.
    for (std::size_t n = 0; n < frames.size(); ++n) frames[n] = frame(n);
    return frames;
}

StereoFrame Both(double x) { return StereoFrame{float(x), float(x)}; }

// A figure, read from a measurement; empty when the measurement has none.
using Figure = std::function<std::optional<double>(const Measurement &)>;
const Figure integrated = [](const Measurement &m) { return m.integratedLufs; };
const Figure range = [](const Measurement &m) { return m.loudnessRangeLu; };
const Figure truePeak = [](const Measurement &m) { return m.truePeakDbtp; };
const Figure samplePeak = [](const Measurement &m) { return m.samplePeakDbfs; };
const Figure dc = [](const Measurement &m) { return m.dcDbfs; };
const Figure dcLeft = [](const Measurement &m) { return m.dcLeftDbfs; };
const Figure dcRight = [](const Measurement &m) { return m.dcRightDbfs; };
const Figure dcWindow = [](const Measurement &m) { return m.dcWindowDbfs; };
// The start has a meaning only beside a window level, so without one it reads as empty rather than
// as a time.
const Figure dcWindowStart = [](const Measurement &m) {
    return m.dcWindowDbfs ? std::optional(m.dcWindowStartSeconds) : std::nullopt;
};
const Figure correlation = [](const Measurement &m) { return m.correlation; };
const Figure low = [](const Measurement &m) { return m.lowBandPercent; };
const Figure toneLevel = [](const Measurement &m) {
    return m.toneAbove18kHz ? std::optional(m.toneAbove18kHz->levelDbfs) : std::nullopt;
};
const Figure toneHz = [](const Measurement &m) {
    return m.toneAbove18kHz ? std::optional(m.toneAbove18kHz->frequencyHz) : std::nullopt;
};
// A length of silence is a plain number, 0 when there is none, so NONE cannot hold for it or for
// its start.
const Figure silence = [](const Measurement &m) { return std::optional(m.longestSilenceSeconds); };
const Figure silenceStart = [](const Measurement &m) { return std::optional(m.longestSilenceStartSeconds); };

// A figure in [low, high], or none when both are NaN.
struct Expect {
    // Not owned: the macros below pass string literals, which outlive the table.
    const char *figure;
    Figure get;
    double low, high;
};
Expect Near(const char *name, Figure get, double value, double tolerance) {
    return {name, std::move(get), value - tolerance, value + tolerance};
}
Expect None(const char *name, Figure get) {
    return {name, std::move(get), std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}
// The macros turn the figure's variable name into the text that a failure prints.
#define NEAR(figure, value, tolerance) Near(#figure, figure, value, tolerance)
#define NONE(figure) None(#figure, figure)
// The figure must still be present: an empty one fails, however low the bound.
#define BELOW(figure, value) Expect{#figure, figure, -1e300, value}

// With a mean of zero the standard deviation is the RMS. Braces evaluate left to right, so the
// left sample is drawn first and the two channels get separate draws from one seeded sequence.
std::vector<StereoFrame> Noise(double seconds, double rms, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    return Signal(seconds, [&](std::size_t) { return StereoFrame{float(normal(random)), float(normal(random))}; });
}

TEST(Measure, FiguresOfKnownSignals) {
    // A tone halfway between two FFT bins, where a single bin
    // reads it 1.4 dB low.
    const double midBin = 7000.5 * RATE / double(tunetool::measure::FFT_SIZE);
    // The two 21 kHz cases index this by their own frame number, so it must last at least as long
    // as they do. An RMS of 0.1 is -20 dBFS.
    auto noise = Noise(10, 0.1, 1);
    // Loudness adds the energies of the channels: a sine in one channel has half the energy of the
    // same sine in both, 10 log10(1/2) = -3.01 dB, hence -23.01. Opposite channels still read -20,
    // which a mix of the two, being zero, would not.
    const struct {
        std::string name;
        std::vector<StereoFrame> frames;
        // An offset of 0.02 during one second of ten averages 0.002, or -53.98 dBFS, while its own
        // window reads the full -33.98. The silences around it last 3 s and 6 s, and the longer
        // one starts at 4 s.
        std::vector<Expect> expect;
    } cases[] = {
        {"1 kHz at -20 dBFS in both channels",
         Signal(10, [](std::size_t n) { return Both(Sine(1000, -20, n)); }),
         {NEAR(integrated, -20.0, 0.1), NEAR(range, 0.0, 0.1), NEAR(truePeak, -20.0, 0.1), NEAR(samplePeak, -20.0, 0.01),
          BELOW(dc, -100), NEAR(correlation, 1.0, 1e-6), NEAR(low, 0.0, 0.001), NONE(toneLevel),
          NEAR(silence, 0.0, 1e-4)}},
        {"1 kHz at -20 dBFS in the left channel only",
         Signal(10, [](std::size_t n) { return StereoFrame{float(Sine(1000, -20, n)), 0.0f}; }),
         {NEAR(integrated, -23.01, 0.1), NEAR(truePeak, -20.0, 0.1), NONE(correlation), NONE(dcRight)}},
        {"left = -right",
         Signal(10, [](std::size_t n) { return StereoFrame{float(Sine(1000, -20, n)), float(-Sine(1000, -20, n))}; }),
         {NEAR(integrated, -20.0, 0.1), NEAR(correlation, -1.0, 1e-6)}},
        {"independent noise in each channel", noise, {NEAR(correlation, 0.0, 0.01), NONE(toneLevel)}},
        {"offsets of 0.01 and -0.001 under a sine",
         Signal(10, [](std::size_t n) {
             // 440 Hz runs whole cycles in 10 s, so the means are the offsets alone: 0.01 is -40
             // dBFS, 0.001 is -60, and the overall figure is expected to equal the larger. A
             // correlation of 1 needs the means taken out first; with them left in it would be
             // about 0.988.
             return StereoFrame{float(0.01 + Sine(440, -20, n)), float(-0.001 + Sine(440, -20, n))};
         }),
         {NEAR(dc, -40.0, 0.01), NEAR(dcLeft, -40.0, 0.01), NEAR(dcRight, -60.0, 0.01), NEAR(dcWindow, -40.0, 0.01),
          NEAR(correlation, 1.0, 1e-6)}},
        {"an offset of 0.02 in the left channel from 3 s to 4 s of 10",
         Signal(10, [](std::size_t n) { return StereoFrame{n / 44100 == 3 ? 0.02f : 0.0f, 0.0f}; }),
         {NEAR(dc, -53.98, 0.01), NEAR(dcWindow, -33.98, 0.01), NEAR(dcWindowStart, 3.0, 1e-9), NONE(dcRight),
          NONE(correlation), NEAR(silence, 6.0, 1e-9), NEAR(silenceStart, 4.0, 1e-9)}},
        {"19 kHz at -40 dBFS under 1 kHz at -10 dBFS",
         Signal(10, [](std::size_t n) { return Both(Sine(1000, -10, n) + Sine(19000, -40, n)); }),
         {NEAR(toneLevel, -40.0, 0.2), NEAR(toneHz, 19000.0, 1.0)}},
        {"a tone halfway between bins above 18 kHz at -60 dBFS",
         Signal(10, [&](std::size_t n) { return Both(Sine(midBin, -60, n)); }),
         {NEAR(toneLevel, -60.0, 0.2), NEAR(toneHz, midBin, 1.0)}},
        {"10 kHz at -40 dBFS: below the band", Signal(10, [](std::size_t n) { return Both(Sine(10000, -40, n)); }),
         {NONE(toneLevel)}},
        {"21 kHz at -20 dBFS in noise at -20 dBFS RMS",
         Signal(10, [&](std::size_t n) {
             // The tone is in the left channel only and must still read its full -20 dBFS;
             // averaging the power of both channels would give about -23.
             return StereoFrame{float(noise[n].left + Sine(21000, -20, n)), noise[n].right};
         }),
         {NEAR(toneLevel, -20.0, 0.2), NEAR(toneHz, 21000.0, 1.0)}},
        {"21 kHz at -40 dBFS in noise at -20 dBFS RMS: no tone stands out",
         Signal(10, [&](std::size_t n) {
             // Quieter tones than this are found in the cases without noise, so the detection has
             // to weigh a tone against its surroundings, not against a fixed level.
             return StereoFrame{float(noise[n].left + Sine(21000, -40, n)), noise[n].right};
         }),
         {NONE(toneLevel)}},
        {"20 Hz left, 100 Hz right, equal levels",
         Signal(10, [](std::size_t n) { return StereoFrame{float(Sine(20, -10, n)), float(Sine(100, -10, n))}; }),
         {NEAR(low, 50.0, 1.0), NEAR(correlation, 0.0, 0.001)}},
        {"100 Hz alone", Signal(10, [](std::size_t n) { return Both(Sine(100, -10, n)); }), {NEAR(low, 0.0, 0.01)}},
        // The gate leaves out the quiet blocks: of the 400 ms blocks every
        // 100 ms, 194 hold the sine whole and 6 in part (3 of the sine's
        // energy in all), so -20 + 10 log10(197 / 200) rather than the
        // ungated -20 + 10 log10(20 / 22.5) = -20.51.
        {"10 s of sine, 2.5 s at -95 dBFS, 10 s of sine",
         Signal(22.5, [](std::size_t n) {
             const double t = double(n) / RATE;
             // The shift of 11 frames is a quarter of the 44.1-frame period, so the loud parts
             // begin near a crest. Unshifted, the sine would resume on a zero sample, which
             // belongs to the silence.
             return Both(t >= 10.0 && t < 12.5 ? Sine(1000, -95, n) : Sine(1000, -20, n + 11));
         }),
         {NEAR(silence, 2.5, 1e-4), NEAR(silenceStart, 10.0, 1e-4), NEAR(integrated, -20.066, 0.03)}},
        {"3 s of zeros", Signal(3, [](std::size_t) { return Both(0.0); }),
         {NONE(integrated), NONE(range), NONE(truePeak), NONE(samplePeak), NONE(dc), NONE(dcWindow),
          NONE(correlation), NONE(low), NONE(toneLevel), NEAR(silence, 3.0, 1e-9), NEAR(silenceStart, 0.0, 1e-9)}},
        {"0.2 s of an offset of 0.01: one window, too short for an FFT frame",
         Signal(0.2, [](std::size_t n) { return Both(0.01 + Sine(19000, -20, n)); }),
         {NEAR(dcWindow, -40.0, 0.05), NEAR(dcWindowStart, 0.0, 1e-9), NONE(low), NONE(toneLevel)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Measurement m = tunetool::Measure(c.frames.data(), c.frames.size());
        EXPECT_EQ(m.frames, c.frames.size());
        for (const Expect &e : c.expect) {
            const std::optional<double> value = e.get(m);
            // NaN bounds must be caught before the comparisons, which are false for NaN and would
            // fail.
            if (std::isnan(e.low)) {
                EXPECT_FALSE(value) << e.figure << " = " << value.value_or(0);
            } else {
                // ASSERT leaves the whole test here, so the dereferences below have a value; the
                // remaining cases do not run.
                ASSERT_TRUE(value) << e.figure;
                EXPECT_GE(*value, e.low) << e.figure;
                EXPECT_LE(*value, e.high) << e.figure;
            }
        }
    }
}

// The meter takes a render block by block: blocks of any size give the same
// figures as the whole at once.
TEST(Measure, BlocksMeasureAsTheWhole) {
    // The offset, the 50 Hz and 19.5 kHz parts and the differing channels give the compared
    // figures something to measure.
    const auto frames = Signal(3, [](std::size_t n) {
        return StereoFrame{float(0.003 + Sine(50, -12, n) + Sine(19500, -50, n)), float(Sine(3000, -6, n))};
    });
    const Measurement whole = tunetool::Measure(frames.data(), frames.size());
    tunetool::Meter meter;
    // The sizes run 1, 8, 57, 400, 2801, 4599 and so on, within 1 to 5003; the added 1 rules out
    // an empty block, which would loop forever. The position advances by the old size before the
    // next is computed.
    for (std::size_t at = 0, block = 1; at < frames.size(); at += block, block = block * 7 % 5003 + 1)
        meter.Add(frames.data() + at, std::min(block, frames.size() - at));
    const Measurement blocks = meter.Finish();
    // Equality is exact, so the meter's arithmetic must not depend on where blocks end; subtotals
    // kept per block could round differently and fail here.
    EXPECT_EQ(blocks.integratedLufs, whole.integratedLufs);
    EXPECT_EQ(blocks.truePeakDbtp, whole.truePeakDbtp);
    EXPECT_EQ(blocks.dcDbfs, whole.dcDbfs);
    EXPECT_EQ(blocks.correlation, whole.correlation);
    EXPECT_EQ(blocks.lowBandPercent, whole.lowBandPercent);
    ASSERT_TRUE(whole.toneAbove18kHz && blocks.toneAbove18kHz);
    EXPECT_EQ(blocks.toneAbove18kHz->levelDbfs, whole.toneAbove18kHz->levelDbfs);
}

// The FFT against the plain sum of its definition.
TEST(Fft, MatchesTheDefinition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // The smallest size, then an odd and an even power of two: 2^3 and 2^8.
    for (std::size_t size : {2u, 8u, 256u}) {
        std::vector<std::complex<double>> x(size);
        for (auto &v : x) v = {uniform(random), uniform(random)};
        // Transform works in place, and the sum below still needs the input.
        std::vector<std::complex<double>> y = x;
        tunetool::Fft(size).Transform(y.data());
        for (std::size_t k = 0; k < size; ++k) {
            std::complex<double> sum = 0;
            // Whole turns change nothing, so k * n is reduced modulo the size to keep the angle
            // small and accurate: 255 * 255 becomes 1 at size 256.
            for (std::size_t n = 0; n < size; ++n)
                sum += x[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n % size) / double(size));
            // The sum carries no factor of 1 / size, so a scaled transform would fail.
            EXPECT_NEAR(std::abs(y[k] - sum), 0.0, 1e-9) << size << " " << k;
        }
    }
}

}  // namespace
