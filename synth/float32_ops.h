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
#include <type_traits>

#include "synth/numeric.h"

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>
#define SYNTH_HAVE_SSE_FLOAT32 1
#else
#define SYNTH_HAVE_SSE_FLOAT32 0
#endif

namespace synth {

// The x87 unit under the engine's control word.
struct X87Float32 {
    // Whether the unit has the four-lane forms of sse_lanes.h.
    static constexpr bool kFourLanes = false;

    // Out of line, for the SSE forms' rare NaN results.
    [[gnu::cold, gnu::noinline]] static float SumCold(float a, float b) { return Sum(a, b); }
    [[gnu::cold, gnu::noinline]] static float DifferenceCold(float a, float b) { return Difference(a, b); }
    [[gnu::cold, gnu::noinline]] static float ProductCold(float a, float b) { return Product(a, b); }
    [[gnu::cold, gnu::noinline]] static float ProductSumCold(float a, float b, float c) { return ProductSum(a, b, c); }
    [[gnu::cold, gnu::noinline]] static float FracCold(float x) { return Frac(x); }

    static float Sum(float a, float b) { return Round32(Extended(a) + Extended(b)); }
    // Sum for a chain whose result the caller checks (see SseFloat32).
    static float SumInChain(float a, float b) { return Sum(a, b); }
    static float Difference(float a, float b) { return Round32(Extended(a) - Extended(b)); }
    static float Product(float a, float b) { return Round32(Extended(a) * Extended(b)); }
    // a * b + c; the product of two float32 values is exact.
    static float ProductSum(float a, float b, float c) { return Round32(Extended(a) * Extended(b) + Extended(c)); }
    // x - trunc(x), +0 for whole numbers.
    [[gnu::always_inline]] static float Frac(float x) { return Round32(FracOfFloat(x)); }
    // Forms that store their result into *out themselves: a float returned
    // by the forms above lands in a stack slot and comes back into the unit
    // for the caller's store to its field, and those reloads cost more than
    // the work in the x87-only build's phase and advance loops.
    [[gnu::always_inline]] static void FracOfSumTo(float *out, float a, float b) {
        // The sum stored; a phase mostly stays below 1, and then its frac is
        // the float32 itself (-0 turned +0), which the bits tell.
        const float sum = Round32(Extended(a) + Extended(b));
        const std::uint32_t bits = __builtin_bit_cast(std::uint32_t, sum);
        if (__builtin_expect((bits & 0x7FFFFFFFu) < 0x3F800000u, 1)) {
            *out = PlusZero(bits);
            return;
        }
        Store32(*out, FracOfFloat(sum));
    }
    static void FracThroughInt32OfSumTo(float *out, float a, float b) {
        Store32(*out, synth::FracThroughInt32(Narrow(Extended(a) + Extended(b))));
    }
    static void ProductTo(float *out, float a, float b) { Store32(*out, Extended(a) * Extended(b)); }
    static void ProductSumTo(float *out, float a, float b, float c) {
        Store32(*out, Extended(a) * Extended(b) + Extended(c));
    }
    static void ProductWithTinyTo(float *out, float a, float b) { Store32(*out, Extended(a) * Extended(b) + k::Tiny); }
    static void SumWithTinyTo(float *out, float x) { ProductWithTinyTo(out, x, 1.0f); }
    template <class F>
    static void StoredTo(float *out, F f) {
        Store32(*out, f(Extended(0)));
    }
    template <class F>
    static void StoredCheckedTo(float *out, F f) {
        StoredTo(out, f);
    }
    // The rev1_tune6 build's x - trunc(x), trunc through a 32-bit integer, stored.
    static float FracThroughInt32(float x) { return Round32(synth::FracThroughInt32(x)); }
    // a * b + 1e-24, and x + 1e-24 (the same with b = 1).
    static float ProductWithTiny(float a, float b) { return Round32(Extended(a) * Extended(b) + k::Tiny); }
    static float SumWithTiny(float x) { return ProductWithTiny(x, 1.0f); }
    // The float32 store of f's value, f being evaluated in the unit's wide
    // type (handed to it as a zero of that type).
    template <class F>
    static float Stored(F f) {
        return Round32(f(Extended(0)));
    }
    template <class F>
    static float StoredChecked(F f) {
        return Stored(f);
    }
};

#if SYNTH_HAVE_SSE_FLOAT32
// k::Tiny (1e-24) to the nearest double, as the SSE forms add it.
inline constexpr double kTinyDouble = 0x1.357c299a88ea7p-80;

// The SSE unit under `SseTowardZero`.
struct SseFloat32 {
    static constexpr bool kFourLanes = true;

    static float Sum(float a, float b) {
        const float r = a + b;
        return Checked(r) ? r : X87Float32::SumCold(a, b);
    }
    // a + b unchecked, for a chain of sums whose result the caller checks: a
    // NaN, once formed, stays to the end of the chain, so a chain that ends
    // in no NaN met none, and every step gave the x87 value; one that ends in
    // a NaN is formed again by X87Float32::Sum, step by step.
    static float SumInChain(float a, float b) { return a + b; }
    static float Difference(float a, float b) {
        const float r = a - b;
        return Checked(r) ? r : X87Float32::DifferenceCold(a, b);
    }
    static float Product(float a, float b) {
        const float r = a * b;
        return Checked(r) ? r : X87Float32::ProductCold(a, b);
    }
    static float ProductSum(float a, float b, float c) {
        const float r = float(double(a) * double(b) + double(c));
        return Checked(r) ? r : X87Float32::ProductSumCold(a, b, c);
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
    // X87Float32's forms that store into *out, here plain stores.
    static void FracOfSumTo(float *out, float a, float b) { *out = Frac(Sum(a, b)); }
    static void FracThroughInt32OfSumTo(float *out, float a, float b) { *out = FracThroughInt32(Sum(a, b)); }
    static void ProductTo(float *out, float a, float b) { *out = Product(a, b); }
    static void ProductSumTo(float *out, float a, float b, float c) { *out = ProductSum(a, b, c); }
    static void ProductWithTinyTo(float *out, float a, float b) { *out = ProductWithTiny(a, b); }
    static void SumWithTinyTo(float *out, float x) { *out = SumWithTiny(x); }
    template <class F>
    static void StoredTo(float *out, F f) {
        *out = Stored(f);
    }
    template <class F>
    static void StoredCheckedTo(float *out, F f) {
        *out = StoredChecked(f);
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
    static float Frac(float x) {
        // Whole already, or infinite, or not a number: the x87 form.
        const float magnitude = __builtin_fabsf(x);
        if (__builtin_expect(!(magnitude < 0x1p23f), 0)) return X87Float32::FracCold(x);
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
#endif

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

// The x87 form of AddInOrder below with the unit's precision control set to
// 24 bits for the chains, so that each sum rounds to a float32's significand
// in the register, without the store and reload that Round32 makes: a
// chain of those waits on every store. The wide exponent is what differs
// from a float32 store, and it changes no sum here: every term is a float32
// value, so every sum is a multiple of 2^-149, and one below 2^-126 (a
// float32 denormal) is exact in both; above it both truncate to 24 bits. And
// no sum can overflow, where the store would give the largest float32 and
// the register goes on: with each term and the start below 2^123, a sum of
// at most 17 of them (the start and 16 channels) stays below 2^128. Terms of
// 2^123 and more, infinities and NaNs take the step-by-step form instead
// (false). The control word is the caller's again on return. Out of line,
// so that no arithmetic of a caller's can be scheduled between the two
// control words: the compiler does not know what they change.
[[gnu::noinline]] inline bool SumsInSinglePrecision(const int *heard, int count, const float *l, const float *r,
                                                    float *left, float *right) {
    constexpr std::uint32_t kWide = 0x7D000000u;  // 2^123
    // The bits read from memory: a float value would pass through the x87
    // unit on its way in this build.
    const auto wide = [](const float *x) {
        std::uint32_t bits;
        __builtin_memcpy(&bits, x, sizeof bits);
        return std::uint32_t((bits & 0x7FFFFFFFu) >= kWide);
    };
    std::uint32_t anyWide = wide(left) | wide(right);
    // Not LoadControlWord: a change of the precision alone needs no FNCLEX,
    // and that instruction costs more than the chains' stores save. The
    // second load takes the stored sums as inputs, so it cannot come first.
    std::uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    const std::uint16_t single = std::uint16_t(word & ~0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(single) : "memory");
    Extended sumLeft = *left;
    Extended sumRight = *right;
    for (int i = 0; i < count; ++i) {
        const int c = heard[i];
        anyWide |= wide(&l[c]) | wide(&r[c]);
        sumLeft += l[c];
        sumRight += r[c];
    }
    float newLeft, newRight;
    Store32(newLeft, sumLeft);
    Store32(newRight, sumRight);
    __asm__ volatile("fldcw %0" : : "m"(word), "m"(newLeft), "m"(newRight) : "memory");
    if (anyWide != 0) return false;
    *left = newLeft;
    *right = newRight;
    return true;
}

// Adds the contributions l[c], r[c] of the listed channels c = heard[0] to
// heard[count - 1] (in channel order) to *left and *right, as Ops::Sum would
// step by step: the two chains run in registers, unchecked
// (Ops::SumInChain), and only their results are checked; a chain that ends
// in a NaN is formed again in the x87 unit from the same terms.
//
// Adding a zero of either sign leaves a sum as it is, but for -0 + +0, which
// is +0; and the sums are never -0. The callers start them at +0 and only
// add to them, and a sum truncated toward zero is -0 only when both terms
// are -0 (x + -x is +0; only rounding down would give -0). So *left and
// *right must not be -0 on entry, and then zeros may be added or not: the
// x87 step-by-step form passes over a channel whose two terms are zeros (a
// silent compact channel's), saving a store and a reload per step; the SSE
// form and the single-precision chains add them, where a branch per channel
// would cost more.
template <class Ops>
inline void AddInOrder(const int *heard, int count, const float *l, const float *r, float *left, float *right) {
    float sumLeft = *left;
    float sumRight = *right;
#if SYNTH_HAVE_SSE_FLOAT32
    if constexpr (std::is_same_v<Ops, SseFloat32>) {
        for (int i = 0; i < count; ++i) {
            sumLeft += l[heard[i]];
            sumRight += r[heard[i]];
        }
    } else
#endif
    {
        if (SumsInSinglePrecision(heard, count, l, r, left, right)) return;
        for (int i = 0; i < count; ++i) {
            const int c = heard[i];
            if (l[c] == 0.0f && r[c] == 0.0f) continue;
            sumLeft = Ops::SumInChain(sumLeft, l[c]);
            sumRight = Ops::SumInChain(sumRight, r[c]);
        }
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

// AddInOrder of the heard channels from first to end - 1 (at most 16).
template <class Ops>
inline void AddHeardInOrder(const std::uint8_t *route, const float *l, const float *r, int first, int end,
                            float *left, float *right) {
    int heard[16];
    const int count = ListHeard(route, first, end, heard);
    AddInOrder<Ops>(heard, count, l, r, left, right);
}

}  // namespace synth
