// SseFloat32's forms (float32_ops.h) on four channels at once, for the steps
// that treat every channel alike and read nothing another channel writes:
// the phase, pitch and amplitude advance, the envelope, and the pan products
// and stereo sends. Each lane's result is the one SseFloat32 gives for that
// channel, under the same SseTowardZero: a packed operation rounds every
// lane as its scalar form rounds its one value. Where SseFloat32 would call
// the x87 unit (a NaN result, a phase that is whole already or not a number,
// a product below 2^-78 other than zero before its 1e-24), the lane is
// marked instead, and the caller steps those four channels with the scalar
// forms, from the values it loaded.
#pragma once

#include <cstdint>

#include "synth/float32_ops.h"

#if SYNTH_HAVE_SSE_FLOAT32
#include <emmintrin.h>

namespace synth::lanes {

using Floats = __m128;   // four float32 lanes
using Doubles = __m128d;  // two double lanes

inline Floats Load(const float *p) { return _mm_loadu_ps(p); }
inline void Store(float *p, Floats v) { _mm_storeu_ps(p, v); }

// Four lane masks (each all ones or all zeros) from memory.
inline Floats LoadMask(const std::uint32_t *p) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// All bits set in each lane that holds a NaN.
inline Floats NaNs(Floats v) { return _mm_cmpunord_ps(v, v); }
// Whether any lane of the mask is set.
inline bool Any(Floats mask) { return _mm_movemask_ps(mask) != 0; }

// SseFloat32::Frac in each lane; lanes whose |x| is not below 2^23, NaNs
// among them, are marked in *slow.
inline Floats Frac(Floats x, Floats *slow) {
    const Floats sign = _mm_set1_ps(-0.0f);
    const Floats two23 = _mm_set1_ps(0x1p23f);
    const Floats magnitude = _mm_andnot_ps(sign, x);
    *slow = _mm_or_ps(*slow, _mm_cmpnlt_ps(magnitude, two23));
    const Floats whole = _mm_sub_ps(_mm_add_ps(magnitude, two23), two23);
    return _mm_sub_ps(x, _mm_or_ps(whole, _mm_and_ps(x, sign)));
}

// SseFloat32::FracThroughInt32 in each lane: cvttps2dq truncates and gives
// -2^31 out of range and for NaN, as cvttss2si does.
inline Floats FracThroughInt32(Floats x) { return _mm_sub_ps(x, _mm_cvtepi32_ps(_mm_cvttps_epi32(x))); }

// SseFloat32::ProductWithTiny in each lane, a * b + 1e-24: lanes whose
// product is below 2^-78 in magnitude but not a zero, or a NaN, are marked
// in *slow.
inline Floats ProductWithTiny(Floats a, Floats b, Floats *slow) {
    const Doubles tiny = _mm_set1_pd(kTinyDouble);
    const Doubles least = _mm_set1_pd(0x1p-78);
    const Doubles sign = _mm_set1_pd(-0.0);
    const Doubles low = _mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b));
    const Doubles high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b)));
    // Not (|p| >= 2^-78), and not a zero: small, or NaN.
    const Doubles zero = _mm_setzero_pd();
    const Doubles lowSlow = _mm_and_pd(_mm_cmpnge_pd(_mm_andnot_pd(sign, low), least), _mm_cmpneq_pd(low, zero));
    const Doubles highSlow = _mm_and_pd(_mm_cmpnge_pd(_mm_andnot_pd(sign, high), least), _mm_cmpneq_pd(high, zero));
    // Each double mask's upper half, as the float lanes' masks.
    *slow = _mm_or_ps(*slow, _mm_shuffle_ps(_mm_castpd_ps(lowSlow), _mm_castpd_ps(highSlow), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(low, tiny)), _mm_cvtpd_ps(_mm_add_pd(high, tiny)));
}

// The four lanes as doubles, two by two, and back: SseFloat32::Stored's
// expressions in double, each operation rounding as its scalar form does.
struct Wide {
    Doubles low, high;
};
inline Wide Widen(Floats v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
inline Floats Narrow(Wide v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.low), _mm_cvtpd_ps(v.high)); }
inline Wide operator*(Wide a, Wide b) { return {_mm_mul_pd(a.low, b.low), _mm_mul_pd(a.high, b.high)}; }
inline Wide operator-(Wide a, Wide b) { return {_mm_sub_pd(a.low, b.low), _mm_sub_pd(a.high, b.high)}; }
inline Wide operator+(Wide a, Wide b) { return {_mm_add_pd(a.low, b.low), _mm_add_pd(a.high, b.high)}; }
inline Wide One() { return {_mm_set1_pd(1.0), _mm_set1_pd(1.0)}; }

// SseFloat32::SumWithTiny in each lane, x + 1e-24.
inline Floats SumWithTiny(Floats x) {
    const Doubles tiny = _mm_set1_pd(kTinyDouble);
    const Wide v = Widen(x);
    return Narrow({_mm_add_pd(v.low, tiny), _mm_add_pd(v.high, tiny)});
}

// mask ? a : b, lane by lane.
inline Floats Select(Floats mask, Floats a, Floats b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// The phase, pitch and amplitude advance of every channel of s, four at a
// time: phase = frac(phase + pitch), pitch = scale(pitch, slide), amplitude =
// scale(amplitude, decay), frac and scale marking the lanes they cannot
// settle (frac a NaN sum among them); four channels with a lane marked go
// to scalar(s, first, end) instead, from the values as they were.
template <int kChannels, class State, class FracForm, class ScaleForm, class Scalar>
inline void AdvanceFourAtATime(State *s, FracForm frac, ScaleForm scale, Scalar scalar) {
    static_assert(kChannels % 4 == 0);
    for (int c = 0; c < kChannels; c += 4) {
        const Floats pitch = Load(&s->pitchIncrement[c]);
        Floats slow = _mm_setzero_ps();
        const Floats phase = frac(_mm_add_ps(Load(&s->phase[c]), pitch), &slow);
        const Floats nextPitch = scale(pitch, Load(&s->latchedPitchSlide[c]), &slow);
        const Floats amplitude = scale(Load(&s->amplitude[c]), Load(&s->latchedAmplitudeDecay[c]), &slow);
        if (__builtin_expect(Any(slow), 0)) {
            scalar(s, c, c + 4);
            continue;
        }
        Store(&s->phase[c], phase);
        Store(&s->pitchIncrement[c], nextPitch);
        Store(&s->amplitude[c], amplitude);
    }
}

// SseFloat32::ProductSum in each lane, a * b + c; NaN lanes are marked in
// *slow.
inline Floats ProductSum(Floats a, Floats b, Floats c, Floats *slow) {
    const Floats r = Narrow(Widen(a) * Widen(b) + Widen(c));
    *slow = _mm_or_ps(*slow, NaNs(r));
    return r;
}

// Bit k of the result set where lane k of the mask is, shifted to bit
// first + k.
inline std::uint32_t MaskBits(Floats mask, int first) { return std::uint32_t(_mm_movemask_ps(mask)) << first; }

// All bits set in each lane whose value is finite.
inline Floats Finite(Floats v) {
    return _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(__builtin_inff()));
}

// A float32 product in each lane; NaN lanes are marked in *slow.
inline Floats Product(Floats a, Floats b, Floats *slow) {
    const Floats p = _mm_mul_ps(a, b);
    *slow = _mm_or_ps(*slow, NaNs(p));
    return p;
}

}  // namespace synth::lanes
#endif

// The extended renderer's lanes
#if SYNTH_HAVE_SSE_FLOAT32
namespace synth::lanes {

// Four channels' phase modulation pm = lastOutput * selfMod + bus0 and
// position x = frac(phase + pm), SseFloat32::ProductSum and Frac in each
// lane; false, and nothing stored, when a lane needs the scalar forms (a NaN
// or a sum not below 2^23).
inline bool ModulatedPositionsFour(const float *lastOutput, const float *selfMod, const float *bus0,
                                   const float *phase, float *pm, float *x) {
    Floats slow = _mm_setzero_ps();
    const Floats modulation = ProductSum(Load(lastOutput), Load(selfMod), Load(bus0), &slow);
    // A NaN sum is marked by Frac.
    const Floats position = Frac(_mm_add_ps(Load(phase), modulation), &slow);
    if (__builtin_expect(Any(slow), 0)) return false;
    Store(pm, modulation);
    Store(x, position);
    return true;
}

// Four channels' stereo sends: m = x * mixLevel, l = m * pan, r = (1 - pan)
// * m in double, and lastLeft and lastRight = l and r plus 1e-24, for the
// lanes whose heard mask is set (the others' l and r are stored too, and
// their last values kept); false, and nothing stored, when a heard lane's m
// or l is a NaN.
inline bool StereoSendFour(const float *x, const float *mixLevel, const float *pan, const std::uint32_t *heard,
                           float *l, float *r, float *lastLeft, float *lastRight) {
    const Floats mask = LoadMask(heard);
    if (!Any(mask)) return true;
    const Floats p = Load(pan);
    const Floats m = _mm_mul_ps(Load(x), Load(mixLevel));
    const Floats toLeft = _mm_mul_ps(m, p);
    const Floats toRight = Narrow((One() - Widen(p)) * Widen(m));
    if (__builtin_expect(Any(_mm_and_ps(mask, _mm_or_ps(NaNs(m), NaNs(toLeft)))), 0)) return false;
    Store(l, toLeft);
    Store(r, toRight);
    Store(lastLeft, Select(mask, SumWithTiny(toLeft), Load(lastLeft)));
    Store(lastRight, Select(mask, SumWithTiny(toRight), Load(lastRight)));
    return true;
}

}  // namespace synth::lanes
#endif
