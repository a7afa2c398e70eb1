/*
 * Measures a stereo stream piece by piece: loudness and peaks through libebur128, and DC, channel
 * correlation, silence, low-band share and the strongest high tone by its own sums. Add feeds the
 * frames to the library and fills two buffers, one for DC windows and one for overlapping FFT
 * frames, which are folded into running totals in Meter::State when full. Finish closes the last
 * DC window and turns the totals into figures, so it belongs after the last Add. A figure that has
 * no meaning for the input stays unset. Measure does all this for one block of memory.
 */
#include "tools/tunetool/measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <ebur128.h>

#include "tools/tunetool/fft.h"

namespace tunetool {

namespace {

using namespace measure;

// Silence has no level in decibels, so zero gives no value; the negated test also catches NaN. An
// amplitude of 0.5 gives about -6.02.
std::optional<double> Decibels(double amplitude) {
    if (!(amplitude > 0) || !std::isfinite(amplitude)) return std::nullopt;
    return 20.0 * std::log10(amplitude);
}

// Count, means, centred second moments and co-moment of L and R, merged
// window by window (Chan et al.), so constant offsets cost no precision.
struct Moments {
    // m2L, m2R and c are plain sums over the frames, not yet divided by n.
    double n = 0, meanL = 0, meanR = 0, m2L = 0, m2R = 0, c = 0;

    void Merge(const Moments &b) {
        if (b.n == 0) return;
        if (n == 0) {
            *this = b;
            return;
        }
        // Merging 1, 3 (mean 2, sum 2) with 5, 7 (mean 6, sum 2) gives a mean difference of 4 and
        // w = 2 * 2 / 4 = 1, so the mean becomes 4 and the sum 2 + 2 + 16 = 20.
        const double total = n + b.n, dL = b.meanL - meanL, dR = b.meanR - meanR, w = n * b.n / total;
        meanL += dL * b.n / total;
        meanR += dR * b.n / total;
        m2L += b.m2L + dL * dL * w;
        m2R += b.m2R + dR * dR * w;
        c += b.c + dL * dR * w;
        n = total;
    }
};

Moments MomentsOf(const std::vector<synth::StereoFrame> &frames) {
    Moments m;
    m.n = double(frames.size());
    if (frames.empty()) return m;
    double sumL = 0, sumR = 0;
    for (const synth::StereoFrame &f : frames) {
        sumL += f.left;
        sumR += f.right;
    }
    m.meanL = sumL / m.n;
    m.meanR = sumR / m.n;
    // A second pass, because the deviations need the finished means.
    for (const synth::StereoFrame &f : frames) {
        const double l = f.left - m.meanL, r = f.right - m.meanR;
        m.m2L += l * l;
        m.m2R += r * r;
        m.c += l * r;
    }
    return m;
}

}  // namespace

struct Meter::State {
    ebur128_state *loudness = nullptr;
    std::uint64_t frames = 0;

    std::vector<synth::StereoFrame> window;  // the DC window being filled
    Moments moments;
    bool wholeWindowSeen = false;
    // Starts below any possible |mean|, so the first window is recorded even when its DC is
    // exactly 0.
    double worstWindowDc = -1;  // |mean|
    std::uint64_t worstWindowStart = 0;

    // Decibels to amplitude, so that Add compares samples without a logarithm; -60 dB would be
    // 0.001.
    const double silenceBelow = std::pow(10.0, SILENCE_DBFS / 20.0);
    std::uint64_t silenceStart = 0, silenceLength = 0, longestSilence = 0, longestSilenceStart = 0;

    Fft fft{FFT_SIZE};
    std::vector<double> hann = HannWindow(FFT_SIZE);
    std::vector<synth::StereoFrame> block;  // the FFT frame being filled
    std::vector<std::complex<double>> z = std::vector<std::complex<double>>(FFT_SIZE);
    std::vector<double> powerL = std::vector<double>(FFT_SIZE / 2 + 1);
    std::vector<double> powerR = std::vector<double>(FFT_SIZE / 2 + 1);
    std::size_t fftFrames = 0;

    // A window ends whole at each second; the partial one at the end counts
    // for DC only in a render shorter than a second.
    void EndWindow(bool whole) {
        if (window.empty()) return;
        const Moments m = MomentsOf(window);
        moments.Merge(m);
        if (whole || !wholeWindowSeen) {
            const double dc = std::max(std::abs(m.meanL), std::abs(m.meanR));
            if (dc > worstWindowDc) {
                worstWindowDc = dc;
                // Add has already counted this window's frames, so subtracting its length gives
                // its first frame: a 44100-frame window ending at 132300 starts at 88200.
                worstWindowStart = frames - window.size();
            }
            wholeWindowSeen = wholeWindowSeen || whole;
        }
        window.clear();
    }

    // One Hann-windowed frame of both channels through one complex FFT
    // (left real, right imaginary), its power added to each channel's sum.
    void AddFftFrame() {
        const std::size_t n = FFT_SIZE;
        for (std::size_t i = 0; i < n; ++i)
            z[i] = hann[i] * std::complex<double>(block[i].left, block[i].right);
        fft.Transform(z.data());
        for (std::size_t k = 0; k <= n / 2; ++k) {
            // For real inputs z[k] is L + iR and the conjugate of the mirrored bin is L - iR. Half
            // their sum is L and half their difference is iR, whose power equals that of R. The
            // mask sends the mirror of bin 0 back to bin 0 instead of one past the end.
            const std::complex<double> a = z[k], b = std::conj(z[(n - k) & (n - 1)]);
            powerL[k] += std::norm((a + b) * 0.5);
            powerR[k] += std::norm((a - b) * 0.5);
        }
        ++fftFrames;
    }
};

Meter::Meter() : state_(std::make_unique<State>()) {
    state_->loudness =
        ebur128_init(2, unsigned(SAMPLE_RATE), EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                                   EBUR128_MODE_SAMPLE_PEAK);
    if (!state_->loudness) throw std::runtime_error("libebur128 could not start");
    state_->window.reserve(DC_WINDOW_FRAMES);
    state_->block.reserve(FFT_SIZE);
}

// The unique_ptr frees only State; the library's own state is a raw pointer and has to be released
// here.
Meter::~Meter() { ebur128_destroy(&state_->loudness); }

void Meter::Add(const synth::StereoFrame *frames, std::size_t count) {
    State &s = *state_;
    if (count == 0) return;
    // The cast relies on StereoFrame being two adjacent floats, left then right; count is in
    // frames, not single samples.
    if (ebur128_add_frames_float(s.loudness, reinterpret_cast<const float *>(frames), count) != EBUR128_SUCCESS)
        throw std::runtime_error("libebur128 failed to take the frames");
    for (std::size_t i = 0; i < count; ++i) {
        const synth::StereoFrame f = frames[i];
        // Both channels must be quiet at once. The start is taken before s.frames advances, so it
        // is the index of the first quiet frame.
        if (std::abs(f.left) < s.silenceBelow && std::abs(f.right) < s.silenceBelow) {
            if (s.silenceLength++ == 0) s.silenceStart = s.frames;
            // A strict comparison keeps the earliest of several equally long silences.
            if (s.silenceLength > s.longestSilence) {
                s.longestSilence = s.silenceLength;
                s.longestSilenceStart = s.silenceStart;
            }
        } else {
            s.silenceLength = 0;
        }
        ++s.frames;
        s.window.push_back(f);
        if (s.window.size() == DC_WINDOW_FRAMES) s.EndWindow(true);
        s.block.push_back(f);
        if (s.block.size() == FFT_SIZE) {
            s.AddFftFrame();
            // Keeping the second half makes successive FFT frames overlap by half, so frames that
            // the Hann window fades out at one edge are near the middle of the next.
            s.block.erase(s.block.begin(), s.block.begin() + FFT_SIZE / 2);
        }
    }
}

Measurement Meter::Finish() {
    State &s = *state_;
    Measurement m;
    m.frames = s.frames;
    s.EndWindow(false);

    double value = 0;
    // The library reports minus infinity when no block is loud enough to count, so a silent render
    // leaves loudness and range unset.
    if (ebur128_loudness_global(s.loudness, &value) == EBUR128_SUCCESS && std::isfinite(value)) {
        m.integratedLufs = value;
        if (ebur128_loudness_range(s.loudness, &value) == EBUR128_SUCCESS && std::isfinite(value))
            m.loudnessRangeLu = value;
    }
    double truePeak = 0, samplePeak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        if (ebur128_true_peak(s.loudness, channel, &value) == EBUR128_SUCCESS) truePeak = std::max(truePeak, value);
        if (ebur128_sample_peak(s.loudness, channel, &value) == EBUR128_SUCCESS)
            samplePeak = std::max(samplePeak, value);
    }
    m.truePeakDbtp = Decibels(truePeak);
    m.samplePeakDbfs = Decibels(samplePeak);

    const Moments &mo = s.moments;
    if (mo.n > 0) {
        m.dcLeftDbfs = Decibels(std::abs(mo.meanL));
        m.dcRightDbfs = Decibels(std::abs(mo.meanR));
        m.dcDbfs = Decibels(std::max(std::abs(mo.meanL), std::abs(mo.meanR)));
        if (s.worstWindowDc >= 0) {
            m.dcWindowDbfs = Decibels(s.worstWindowDc);
            m.dcWindowStartSeconds = double(s.worstWindowStart) / SAMPLE_RATE;
        }
        // A channel that hardly varies would make the divisor zero or mere rounding noise, so
        // correlation is given only when both deviate enough. The clamp removes rounding beyond 1.
        if (std::sqrt(mo.m2L / mo.n) >= CONSTANT_BELOW && std::sqrt(mo.m2R / mo.n) >= CONSTANT_BELOW)
            m.correlation = std::clamp(mo.c / std::sqrt(mo.m2L * mo.m2R), -1.0, 1.0);
    }
    m.longestSilenceSeconds = double(s.longestSilence) / SAMPLE_RATE;
    m.longestSilenceStartSeconds = double(s.longestSilenceStart) / SAMPLE_RATE;

    if (s.fftFrames == 0) return m;  // shorter than one FFT frame
    const std::size_t bins = FFT_SIZE / 2 + 1;
    const double binHz = SAMPLE_RATE / double(FFT_SIZE);

    double low = 0, total = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        // Unscaled sums will do here, since any common factor cancels in the percentage.
        const double p = s.powerL[k] + s.powerR[k];
        total += p;
        if (double(k) * binHz < LOW_BAND_HZ) low += p;
    }
    if (total > 0) m.lowBandPercent = 100.0 * low / total;

    // A full-scale sine, Hann-windowed, puts N * sum(w^2) / 4 of power into
    // the bins from 0 Hz to half the rate, nearly all of it in its main lobe.
    double windowEnergy = 0;
    for (double w : s.hann) windowEnergy += w * w;
    // The power arrays are sums over the FFT frames, so the reference grows with their number too.
    const double fullScaleLobe = double(FFT_SIZE) * windowEnergy / 4.0 * double(s.fftFrames);
    // A ratio of powers, hence the division by 10 rather than 20.
    const double prominence = std::pow(10.0, TONE_PROMINENCE_DB / 10.0);
    std::vector<double> around;
    for (const std::vector<double> *power : {&s.powerL, &s.powerR}) {
        const std::vector<double> &p = *power;
        for (std::size_t k = std::size_t(std::ceil(TONE_FLOOR_HZ / binHz)); k < bins; ++k) {
            if (double(k) * binHz <= TONE_FLOOR_HZ) continue;
            // Only local peaks go on. The left neighbour may be equal but the right must be lower,
            // so a flat top counts once, at its last bin.
            if (!(p[k] > 0) || p[k] < p[k - 1] || (k + 1 < bins && p[k] <= p[k + 1])) continue;
            around.clear();
            const std::size_t from = k > TONE_NEIGHBOURHOOD_BINS ? k - TONE_NEIGHBOURHOOD_BINS : 0;
            const std::size_t to = std::min(bins - 1, k + TONE_NEIGHBOURHOOD_BINS);
            for (std::size_t j = from; j <= to; ++j)
                if (j + TONE_LOBE_BINS < k || j > k + TONE_LOBE_BINS) around.push_back(p[j]);
            // The median of the surroundings, without the peak's own lobe, stands for the noise
            // floor; a few strong neighbours barely move it, as they would a mean.
            std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2), around.end());
            if (p[k] < prominence * around[around.size() / 2]) continue;
            double lobe = 0;
            for (std::size_t j = k - TONE_LOBE_BINS; j <= std::min(bins - 1, k + TONE_LOBE_BINS); ++j) lobe += p[j];
            const double level = 10.0 * std::log10(lobe / fullScaleLobe);
            // One result serves both channels: a later peak replaces it only when it is louder.
            if (level < TONE_MIN_DBFS || (m.toneAbove18kHz && level <= m.toneAbove18kHz->levelDbfs)) continue;
            // The peak of a parabola through the three bins' log powers.
            double offset = 0;
            if (k + 1 < bins && p[k - 1] > 0 && p[k + 1] > 0) {
                const double a = std::log(p[k - 1]), b = std::log(p[k]), c = std::log(p[k + 1]);
                // With log powers 1, 3, 2 the offset is 0.5 * (1 - 2) / (1 - 6 + 2), about 0.17 of
                // a bin towards the stronger neighbour. The curvature must be negative for the
                // parabola to have a top.
                if (a - 2 * b + c < 0) offset = 0.5 * (a - c) / (a - 2 * b + c);
            }
            m.toneAbove18kHz = Tone{(double(k) + offset) * binHz, level};
        }
    }
    return m;
}

Measurement Measure(const synth::StereoFrame *frames, std::size_t count) {
    Meter meter;
    meter.Add(frames, count);
    return meter.Finish();
}

}  // namespace tunetool
