// The sine waveform's float32 value at a phase position x, a float32 in
// (-1, 1): Round32(Sin(x * 2 * Pi)), with the working-precision Pi or the
// float32 Pi of the rev1_tune6 build.
//
// FSIN is slow beside a short series in double precision, and every sine
// channel needs one on every frame, so the value is first found without it.
// Only the float32 that FSIN's result truncates to matters, and away from the
// edges of a float32 step any approximation whose error bound keeps it inside
// the step fixes that value.
// So: a series in double precision gives the sine to about 2^-37; an interval
// around it, wide enough to hold FSIN's own result (its last bits, the
// rounding of x * 2 * Pi, the difference of the working Pi from pi), is
// truncated at both ends; when both ends land on the same float32, that is
// the value. Near a step edge, near a zero of the sine, and outside (-1, 1),
// FSIN itself decides. A test compares the two on every float32 in (-1, 1).
#pragma once

#include <cstdint>

#include "synth/float32_ops.h"
#include "synth/numeric.h"

#if SYNTH_HAVE_SSE_FLOAT32
#include <emmintrin.h>
#endif

namespace synth {

// Round32(Sin(x * 2 * Pi)) by FSIN, for the working-precision Pi and for the
// float32 one.
float SineAtPhaseByFsin(float x);
float SineAtPhaseFloat32PiByFsin(float x);

namespace sine_detail {

// The phase position x, |x| < 1, as k = 0, 1 or 2 half turns, the nearest
// to |x|, and r = |x| - k / 2 in [-1/4, 1/4], which is exact, with
// sin(2 pi |x|) = (-1)^k sin(2 pi r). k is read from the bits of |x| (given
// as magnitudeBits), and no branch depends on it: phases take the quarters in
// no order that a processor could learn. r is negative where |x| < k / 2:
// every operation of the series is odd under rounding toward zero or to
// nearest, so SineSeries(-z) is -SineSeries(z) and the magnitude holds.
struct HalfTurns {
    int k;
    double r;
};
inline HalfTurns ToHalfTurns(std::uint32_t magnitudeBits) {
    static constexpr double kHalves[3] = {0.0, 0.5, 1.0};
    const int k = int(magnitudeBits > 0x3E800000u) + int(magnitudeBits > 0x3F400000u);  // |x| > 1/4, > 3/4
    return {k, double(__builtin_bit_cast(float, magnitudeBits)) - kHalves[k]};
}

// z + z * (p * s), s = z * z: the Taylor series of sin(z) to the power 15,
// in pairs of terms so that the pairs can be formed side by side. Its terms
// alternate and shrink for |z| <= pi/2, so the rest is below the first term
// left out, |z|^17 / 17!; the sine is at least 2|z| / pi there, so relative
// to the value the rest is below (pi/2)^17 / 17! < 2^-37 (the roundings of
// the double arithmetic add some 2^-52). That is wide of a float32 step's
// 2^-24, and a wider interval (below) sends about one phase in 2,600 to
// FSIN; the two terms to the power 19 that would take the rest to 2^-51
// cost more on every sine than those calls. Written once for a double and
// for the SSE unit's two double lanes (a GCC vector), so that each lane
// forms exactly the scalar operations.
template <class D>
inline D SineSeries(D z) {
    const D s = z * z;
    const D s2 = s * s;
    const D s4 = s2 * s2;
    const D p01 = -0x1.5555555555555p-3 + 0x1.1111111111111p-7 * s;  // z^3, z^5
    const D p23 = -0x1.a01a01a01a01ap-13 + 0x1.71de3a556c734p-19 * s;
    const D p45 = -0x1.ae64567f544e4p-26 + 0x1.6124613a86d09p-33 * s;
    constexpr double p6 = -0x1.ae7f3e733b81fp-41;  // z^15
    const D p = (p01 + p23 * s2) + (p45 + p6 * s2) * s4;
    return z + z * (p * s);
}

// The float32 that sin(z) truncates to, |z| at most a little over pi/2, for
// any x87 sine result within the interval described above; false when the
// interval does not settle it. The sign is the caller's. nearZero says that
// FSIN's argument is z itself, up to a relative error (the quarter around 0):
// then the absolute part of the interval is relative too, and small sines are
// settled as well, down to 2^-125, where float32 values are still normal.
[[gnu::always_inline]] inline bool TruncatedSine(double z, float *magnitude, bool nearZero) {
    const double m = __builtin_fabs(SineSeries(z));
    // FSIN's result lies within m * 2^-36 + 2^-58 of m: relative, the series
    // and FSIN's last bit; absolute, Pi against pi and the rounded argument,
    // below 2^-60 for arguments up to 2 pi. Near the zeros at pi and 2 pi
    // that absolute part outweighs a small sine, and FSIN's reduction
    // decides. Near the zero at 0 it is relative: FSIN's argument 2 Pi x is
    // within 2^-62 of 2 pi x relative to it, as is z, and the sine is within
    // a factor of 2 of its argument; so m * 2^-36 holds all of it. (A
    // channel that has not played a note yet sits at such phases: it creeps
    // away from 0 by the pitch step's 1e-24.)
    double margin;
    if (m >= 0x1p-30) {
        margin = m * 0x1p-36 + 0x1p-58;
    } else if (nearZero && m >= 0x1p-125) {
        margin = m * 0x1p-36;
    } else {
        return false;
    }
    constexpr std::uint64_t kBelowFloat32 = (std::uint64_t(1) << 29) - 1;
    const std::uint64_t low = __builtin_bit_cast(std::uint64_t, m - margin) & ~kBelowFloat32;
    const std::uint64_t high = __builtin_bit_cast(std::uint64_t, m + margin) & ~kBelowFloat32;
    if (low != high) return false;
    *magnitude = float(__builtin_bit_cast(double, low));  // exact: 24 significant bits
    return true;
}

// The float32 magnitude with the sign bit set where negative.
inline float WithSign(float magnitude, bool negative) {
    return __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, magnitude) | std::uint32_t(negative) << 31);
}

// 2 Pi for the working-precision Pi, to the nearest double (the argument's
// rounding is within the interval above); 2 Pi for the float32 Pi, exact.
inline constexpr double kTwoPi = 0x1.921fb54442d18p+2;
inline constexpr double kTwoFloat32Pi = 0xC90FDBp-21;
// The float32 Pi's excess d over pi, and what k half turns add to the
// argument (see SineAtPhaseFloat32Pi).
inline constexpr double kExcess = 0x1.777a5cf72cecep-24;
inline constexpr double kExcessTurns[3] = {0.0, kExcess, 2.0 * kExcess};

}  // namespace sine_detail

// The Pi of the sine waveform: the working-precision one, or the float32 one
// that the rev1_tune6 compact build holds.
enum class SinePi : std::uint8_t { Working, Float32 };

inline float SineAtPhase(float x) {
    const std::uint32_t magnitudeBits = __builtin_bit_cast(std::uint32_t, x) & 0x7FFFFFFFu;
    if (!(magnitudeBits < 0x3F800000u)) return SineAtPhaseByFsin(x);  // out of range, or not a number
    const auto [k, r] = sine_detail::ToHalfTurns(magnitudeBits);
    float magnitude;
    if (!sine_detail::TruncatedSine(r * sine_detail::kTwoPi, &magnitude, k == 0)) return SineAtPhaseByFsin(x);
    // sin(2 pi |x|) is negative beyond |x| = 1/2 (a settled sine is no zero).
    return sine_detail::WithSign(magnitude, SignBit(x) != (magnitudeBits > 0x3F000000u));
}

// With the float32 Pi, whose excess d over pi moves the argument: 2 Pi |x|
// is 2 Pi r + k pi + k d, so the sine is (-1)^k sin(z), z = 2 Pi r + k d.
// 2 Pi r is exact. A settled sine's z is no zero, so z < 0 is its sign.
inline float SineAtPhaseFloat32Pi(float x) {
    const std::uint32_t magnitudeBits = __builtin_bit_cast(std::uint32_t, x) & 0x7FFFFFFFu;
    if (!(magnitudeBits < 0x3F800000u)) return SineAtPhaseFloat32PiByFsin(x);
    const auto [k, r] = sine_detail::ToHalfTurns(magnitudeBits);
    const double z = r * sine_detail::kTwoFloat32Pi + sine_detail::kExcessTurns[k];
    float magnitude;
    if (!sine_detail::TruncatedSine(z, &magnitude, k == 0)) return SineAtPhaseFloat32PiByFsin(x);
    return sine_detail::WithSign(magnitude, (SignBit(x) != ((k & 1) != 0)) != (z < 0.0));
}

#if SYNTH_HAVE_SSE_FLOAT32
// The sine of count phase positions, x[i] to sine[channel[i]], in the SSE
// unit's two double lanes: each lane forms the scalar form's operations above
// (its table lookups and branches turned into masks), so it settles the same
// phases with the same value; a pair with a lane it does not settle goes to
// FSIN for that lane. Two sines cost about as much as one, and no branch
// depends on the phase. A test compares it with FSIN on every float32 phase.
template <SinePi kPi>
inline void SinesAtPhases(const float *x, const int *channel, int count, float *sine) {
    using sine_detail::kTwoPi, sine_detail::kTwoFloat32Pi, sine_detail::kExcess;
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d belowFloat32 = _mm_castsi128_pd(_mm_set1_epi64x((std::int64_t(1) << 29) - 1));
    for (int i = 0; i < count; i += 2) {
        const float second = i + 1 < count ? x[i + 1] : x[i];
        const __m128d v = _mm_cvtps_pd(_mm_setr_ps(x[i], second, 0.0f, 0.0f));
        const __m128d u = _mm_andnot_pd(signBit, v);
        // ToHalfTurns: k / 2 as the sum of a half for |x| > 1/4 and one for
        // |x| > 3/4; k is odd where exactly one holds.
        const __m128d beyondQuarter = _mm_cmpgt_pd(u, _mm_set1_pd(0.25));
        const __m128d beyondThreeQuarters = _mm_cmpgt_pd(u, _mm_set1_pd(0.75));
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d halfTurns = _mm_and_pd(beyondQuarter, half) + _mm_and_pd(beyondThreeQuarters, half);
        const __m128d r = u - halfTurns;
        __m128d z;
        if constexpr (kPi == SinePi::Float32) {
            z = r * kTwoFloat32Pi + halfTurns * (2.0 * kExcess);  // k d, exact
        } else {
            z = r * kTwoPi;
        }
        // TruncatedSine.
        const __m128d m = _mm_andnot_pd(signBit, sine_detail::SineSeries(z));
        const __m128d large = _mm_cmpge_pd(m, _mm_set1_pd(0x1p-30));
        const __m128d margin = m * 0x1p-36 + _mm_and_pd(large, _mm_set1_pd(0x1p-58));
        __m128d settled = _mm_or_pd(large, _mm_andnot_pd(beyondQuarter, _mm_cmpge_pd(m, _mm_set1_pd(0x1p-125))));
        // m - margin is positive, so equal bits are equal doubles.
        const __m128d low = _mm_andnot_pd(belowFloat32, m - margin);
        const __m128d high = _mm_andnot_pd(belowFloat32, m + margin);
        settled = _mm_and_pd(settled, _mm_cmpeq_pd(low, high));
        settled = _mm_and_pd(settled, _mm_cmplt_pd(u, _mm_set1_pd(1.0)));  // false for NaN
        // WithSign: the signs of x and z, and one more turn of it for odd k.
        const __m128d oddTurns = _mm_xor_pd(beyondQuarter, beyondThreeQuarters);
        const __m128d sign = _mm_and_pd(signBit, _mm_xor_pd(_mm_xor_pd(v, z), oddTurns));
        const __m128 values = _mm_cvtpd_ps(_mm_or_pd(low, sign));
        const int lanes = _mm_movemask_pd(settled);
        const auto byFsin = kPi == SinePi::Float32 ? SineAtPhaseFloat32PiByFsin : SineAtPhaseByFsin;
        sine[channel[i]] = (lanes & 1) != 0 ? _mm_cvtss_f32(values) : byFsin(x[i]);
        if (i + 1 < count) {
            const float value = _mm_cvtss_f32(_mm_shuffle_ps(values, values, 1));
            sine[channel[i + 1]] = (lanes & 2) != 0 ? value : byFsin(x[i + 1]);
        }
    }
}
#endif

}  // namespace synth
