// Float32 results that are the exact result truncated toward zero, in two
// units.
//
// Where the x87 unit forms one operation on float32 values and stores the
// result as float32 (or a chain whose only rounding is its first step, the
// rest being exact), the stored value is the exact result truncated to
// float32: truncating to 64 bits first and to 24 bits then is the same as
// truncating to 24 bits at once, and float32 values never overflow the wide
// exponent. The SSE unit, told to round toward zero, gives that same value in
// one step, without the store and reload that round an x87 value; so do SSE
// double chains whose one inexact step comes first. Overflow, infinities,
// denormals and a single NaN operand come out the same in both.
//
// The one difference: when two NaNs meet, the x87 unit keeps the one with the
// larger significand, the SSE unit the first. So wherever the SSE unit's
// result is a NaN, the x87 form decides it again (a branch never taken in a
// song without NaNs), and the two forms agree on every input.
#pragma once

#include <cstdint>

#include "synth/numeric.h"

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>
#define SYNTH_HAVE_SSE_FLOAT32 1
#else
#define SYNTH_HAVE_SSE_FLOAT32 0
#endif

namespace synth {

#if SYNTH_HAVE_SSE_FLOAT32
// The x87 unit under the engine's control word: the forms that decide the
// SSE forms' results where the two units can differ (below). Sum to Frac are
// out of line: the SSE forms reach them only for a NaN result, and Frac for
// a value of 2^23 or more too.
struct X87Float32 {
    [[gnu::cold, gnu::noinline]] static float Sum(float a, float b) { return Round32(Extended(a) + Extended(b)); }
    [[gnu::cold, gnu::noinline]] static float Difference(float a, float b) {
        return Round32(Extended(a) - Extended(b));
    }
    [[gnu::cold, gnu::noinline]] static float Product(float a, float b) { return Round32(Extended(a) * Extended(b)); }
    // a * b + c; the product of two float32 values is exact.
    [[gnu::cold, gnu::noinline]] static float ProductSum(float a, float b, float c) {
        return Round32(Extended(a) * Extended(b) + Extended(c));
    }
    // x - trunc(x), +0 for whole numbers.
    [[gnu::cold, gnu::noinline]] static float Frac(float x) { return synth::Frac(x); }
    // a * b + 1e-24.
    static float ProductWithTiny(float a, float b) { return Round32(Extended(a) * Extended(b) + k::Tiny); }
    // The float32 store of f's value, f being evaluated in the unit's wide
    // type (handed to it as a zero of that type).
    template <class F>
    static float Stored(F f) {
        return Round32(f(Extended(0)));
    }
};

// k::Tiny (1e-24) to the nearest double, as the SSE forms add it.
inline constexpr double kTinyDouble = 0x1.357c299a88ea7p-80;

// The SSE unit under `SseTowardZero`.
struct SseFloat32 {
    static float Sum(float a, float b) {
        const float r = a + b;
        return Checked(r) ? r : X87Float32::Sum(a, b);
    }
    static float Difference(float a, float b) {
        const float r = a - b;
        return Checked(r) ? r : X87Float32::Difference(a, b);
    }
    static float Product(float a, float b) {
        const float r = a * b;
        return Checked(r) ? r : X87Float32::Product(a, b);
    }
    static float ProductSum(float a, float b, float c) {
        const float r = float(double(a) * double(b) + double(c));
        return Checked(r) ? r : X87Float32::ProductSum(a, b, c);
    }
    // a * b + 1e-24 (t below): the product p is exact and the sum rounds
    // once, to the x87 value whenever |p| is at least 2^-78: the sum then
    // crosses a float32 step exactly when p + t does, since steps and the
    // bits of p and of p + t lie on multiples of 2^-125 or coarser, and
    // none of those lies between t and its double (a test checks this).
    // A zero product (a silent channel's amplitude) gives t in both, by the
    // same argument. Other small products and NaNs take the x87 form.
    static float ProductWithTiny(float a, float b) {
        const double p = double(a) * double(b);
        if (__builtin_expect(!(__builtin_fabs(p) >= 0x1p-78) && p != 0.0, 0)) return X87Float32::ProductWithTiny(a, b);
        return float(p + kTinyDouble);
    }
    // x + 1e-24 is the x87 value for every float32 x (a test tries them all).
    static float SumWithTiny(float x) { return float(double(x) + kTinyDouble); }
    // For expressions whose only rounding is their first step (the rest
    // exact) or their last, with at most one value that can be a NaN: one NaN
    // operand passes through both units alike.
    template <class F>
    static float Stored(F f) {
        return float(f(0.0));
    }
    // The same where two NaNs can meet: a NaN result is formed again by the
    // x87 unit.
    template <class F>
    static float StoredChecked(F f) {
        const float r = float(f(0.0));
        return Checked(r) ? r : X87Float32::Stored(f);
    }
    // x - trunc(x), +0 for whole numbers.
    static float Frac(float x) {
        // Whole already, or infinite, or not a number: the x87 form.
        const float magnitude = __builtin_fabsf(x);
        if (__builtin_expect(!(magnitude < 0x1p23f), 0)) return X87Float32::Frac(x);
        // trunc(|x|): the sum has no fraction bits and truncates. The
        // difference is exact, and +0 where x is whole or -0.
        const float whole = (magnitude + 0x1p23f) - 0x1p23f;
        return x - __builtin_copysignf(whole, x);
    }
    // cvttss2si truncates whatever MXCSR says and, as FIST does, gives
    // 0x80000000 (-2^31) for every value out of range and for NaN; the integer
    // is a float32 exactly (x's whole part, or -2^31). So the one difference,
    // rounded toward zero, is the exact result truncated to float32: the x87
    // difference truncated to 64 bits and then stored. -0 - +0 is -0 in both,
    // and a NaN x meets no other NaN.
    static float FracThroughInt32(float x) { return x - float(_mm_cvttss_si32(_mm_set_ss(x))); }
    // The phase step: x - trunc(x) of a + b, and the rev1_tune6 build's form.
    static float FracOfSum(float a, float b) { return Frac(Sum(a, b)); }
    static float FracThroughInt32OfSum(float a, float b) { return FracThroughInt32(Sum(a, b)); }

private:
    // Whether r is no NaN.
    static bool Checked(double r) { return __builtin_expect(r == r, 1); }
};

// Loads MXCSR with rounding toward zero (nothing else changed) and gives the
// caller's back on scope exit.
class SseTowardZero {
public:
    SseTowardZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x6000u); }
    ~SseTowardZero() { _mm_setcsr(saved_); }
    SseTowardZero(const SseTowardZero &) = delete;
    SseTowardZero &operator=(const SseTowardZero &) = delete;

private:
    std::uint32_t saved_;
};

inline double Abs(double x) { return __builtin_fabs(x); }

// Lists the heard channels (route bit 7) from first to end - 1 into heard,
// in channel order, and gives their number.
inline int ListHeard(const std::uint8_t *route, int first, int end, int *heard) {
    int count = 0;
    for (int c = first; c < end; ++c) {
        if ((route[c] & 0x80) != 0) heard[count++] = c;
    }
    return count;
}

// Adds the contributions l[c], r[c] of the listed channels c = heard[0] to
// heard[count - 1] (in channel order) to *left and *right, as
// SseFloat32::Sum would step by step: the two chains run in registers,
// unchecked, and only their results are checked. A NaN, once formed, stays
// to the end of a chain, so a chain that ends in no NaN met none, and every
// step gave the x87 value; one that ends in a NaN is formed again in the
// x87 unit from the same terms.
//
// The sums are never -0: the callers start them at +0 and only add to them,
// and a sum truncated toward zero is -0 only when both terms are -0 (x + -x
// is +0; only rounding down would give -0). So a channel whose two terms
// are zeros leaves them as they are, and may be left out of the list.
inline void AddInOrder(const int *heard, int count, const float *l, const float *r, float *left, float *right) {
    float sumLeft = *left;
    float sumRight = *right;
    for (int i = 0; i < count; ++i) {
        sumLeft += l[heard[i]];
        sumRight += r[heard[i]];
    }
    if (__builtin_expect(sumLeft != sumLeft || sumRight != sumRight, 0)) {
        sumLeft = *left;
        sumRight = *right;
        for (int i = 0; i < count; ++i) {
            sumLeft = X87Float32::Sum(sumLeft, l[heard[i]]);
            sumRight = X87Float32::Sum(sumRight, r[heard[i]]);
        }
    }
    *left = sumLeft;
    *right = sumRight;
}

#endif

}  // namespace synth
