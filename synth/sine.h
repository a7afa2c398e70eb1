// The sine waveform's float32 value at a phase position x, a float32 in
// (-1, 1): Round32(Sin(x * 2 * Pi)), with the working-precision Pi or the
// float32 Pi of the rev1_tune6 build.
//
// FSIN costs over a hundred cycles, and a song plays several sines on every
// frame, so the value is first found without it. Only the float32 that FSIN's
// result truncates to matters, and away from the edges of a float32 step any
// approximation whose error bound keeps it inside the step fixes that value.
// So: a series in double precision gives the sine to about 2^-50; an interval
// around it, wide enough to hold FSIN's own result (its last bits, the
// rounding of x * 2 * Pi, the difference of the working Pi from pi), is
// truncated at both ends; when both ends land on the same float32, that is
// the value. Near a step edge, near a zero of the sine, and outside (-1, 1),
// FSIN itself decides. A test compares the two on every float32 in (-1, 1).
#pragma once

#include <cstdint>

#include "synth/numeric.h"

namespace synth {

// Round32(Sin(x * 2 * Pi)) by FSIN, for the working-precision Pi and for the
// float32 one.
float SineAtPhaseByFsin(float x);
float SineAtPhaseFloat32PiByFsin(float x);

namespace sine_detail {

// The phase position |x| < 1 as t in [-1/4, 1/4] with sin(2 pi x) equal to
// +-sin(2 pi t), and which of the three ranges it came from: the quarters
// around 0 (0), around 1/2 (1) and around 1 (2). Every t is exact.
struct Quarter {
    double t;
    int range;
};
inline Quarter ToQuarter(double u) {
    if (u <= 0.25) return {u, 0};
    if (u <= 0.75) return {0.5 - u, 1};
    return {u - 1.0, 2};
}

// The float32 that sin(z) truncates to, |z| at most a little over pi/2, for
// any x87 sine result within the interval described above; false when the
// interval does not settle it. The sign is the caller's. nearZero says that
// FSIN's argument is z itself, up to a relative error (the quarter around 0):
// then the absolute part of the interval is relative too, and small sines are
// settled as well, down to 2^-125, where float32 values are still normal.
inline bool TruncatedSine(double z, float *magnitude, bool nearZero) {
    const double s = z * z;
    // The Taylor series to the power 19, in pairs of terms so that the pairs
    // can be formed side by side; the rest is below 2^-51 of the value.
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double p01 = -0x1.5555555555555p-3 + 0x1.1111111111111p-7 * s;  // z^3, z^5
    const double p23 = -0x1.a01a01a01a01ap-13 + 0x1.71de3a556c734p-19 * s;
    const double p45 = -0x1.ae64567f544e4p-26 + 0x1.6124613a86d09p-33 * s;
    const double p67 = -0x1.ae7f3e733b81fp-41 + 0x1.952c77030ad4ap-49 * s;
    const double p8 = -0x1.2f49b46814157p-57;
    const double p = (p01 + p23 * s2) + (p45 + (p67 + p8 * s2) * s2) * s4;
    const double m = __builtin_fabs(z + z * (p * s));
    // FSIN's result lies within m * 2^-45 + 2^-58 of m: relative, the series
    // and FSIN's last bit; absolute, Pi against pi and the rounded argument,
    // below 2^-60 for arguments up to 2 pi. Near the zeros at pi and 2 pi
    // that absolute part outweighs a small sine, and FSIN's reduction
    // decides. Near the zero at 0 it is relative: FSIN's argument 2 Pi x is
    // within 2^-62 of 2 pi x relative to it, as is z, and the sine is within
    // a factor of 2 of its argument; so m * 2^-45 holds all of it. (Phases
    // that small are common: a channel that has not played a note yet creeps
    // away from 0 by the pitch step's 1e-24.)
    double margin;
    if (m >= 0x1p-30) {
        margin = m * 0x1p-45 + 0x1p-58;
    } else if (nearZero && m >= 0x1p-125) {
        margin = m * 0x1p-45;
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

// The magnitude, negative when exactly one of x and z is.
inline float WithSign(float magnitude, float x, double z) {
    const bool negative = bool(__builtin_signbit(x)) != bool(__builtin_signbit(z));
    return negative ? -magnitude : magnitude;
}

}  // namespace sine_detail

inline float SineAtPhase(float x) {
    const double u = __builtin_fabs(double(x));
    if (!(u < 1.0)) return SineAtPhaseByFsin(x);  // out of range, or not a number
    const sine_detail::Quarter q = sine_detail::ToQuarter(u);
    float magnitude;
    if (!sine_detail::TruncatedSine(q.t * 0x1.921fb54442d18p+2, &magnitude, q.range == 0))
        return SineAtPhaseByFsin(x);
    return sine_detail::WithSign(magnitude, x, q.t);
}

// With the float32 Pi, whose excess d over pi moves each quarter's argument:
// 2 Pi x is 2 Pi t, pi + d - 2 Pi t or 2 pi + 2 d + 2 Pi t, so the sine is
// that of 2 Pi t + j d with j 0, -1 or 2. 2 Pi t is exact.
inline float SineAtPhaseFloat32Pi(float x) {
    const double u = __builtin_fabs(double(x));
    if (!(u < 1.0)) return SineAtPhaseFloat32PiByFsin(x);
    const sine_detail::Quarter q = sine_detail::ToQuarter(u);
    constexpr double kTwoPi = 0xC90FDBp-21;
    constexpr double kExcess = 0x1.777a5cf72cecep-24;  // float32 Pi - pi
    constexpr double kShift[3] = {0.0, -kExcess, 2.0 * kExcess};
    const double z = q.t * kTwoPi + kShift[q.range];
    float magnitude;
    if (!sine_detail::TruncatedSine(z, &magnitude, q.range == 0)) return SineAtPhaseFloat32PiByFsin(x);
    return sine_detail::WithSign(magnitude, x, z);
}

}  // namespace synth
