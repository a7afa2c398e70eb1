// SseFloat32's forms (float32_ops.h) on four channels at once, for the steps
// that treat every channel alike and read nothing another channel writes:
// the phase, pitch and amplitude advance, the envelope (synth::EnvelopeUpdate
// in lanes), and the pan products and stereo sends. Each lane's result is
// the one SseFloat32 gives for that channel, under the same SseTowardZero:
// a packed operation rounds every lane as its scalar form rounds its one
// value. Where SseFloat32 would call
// the x87 unit (a NaN result, a phase that is whole already or not a number,
// a product below 2^-78 other than zero before its 1e-24), the lane is
// marked instead, and the caller steps those four channels with the scalar
// forms, from the values it loaded.
#pragma once

#include <cstdint>

#include "synth/codes.h"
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

inline std::uint32_t MaskBits(Floats mask, int first);
inline Floats Finite(Floats v);

// Bit c set where the phase position x[c] lies in (-1, 1), the channel's
// amplitude and every alsoFinite[c] are finite, and one of its amplitude,
// velocity and envelope level is a zero; for every channel of the
// four-channel blocks that hold channels first to end - 1 (x[c] must be
// given for each).
template <class... Rows>
std::uint32_t ZeroProductBits(int first, int end, const float *amplitude, const float *velocity, const float *level,
                              const float *x, const Rows *...alsoFinite) {
    std::uint32_t bits = 0;
    const Floats zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (int c = first & ~3; c < end; c += 4) {
        const Floats a = Load(&amplitude[c]);
        Floats finite = Finite(a);
        ((finite = _mm_and_ps(finite, Finite(Load(&alsoFinite[c])))), ...);
        const Floats zeroFactor = _mm_or_ps(
            _mm_cmpeq_ps(a, zero), _mm_or_ps(_mm_cmpeq_ps(Load(&velocity[c]), zero), _mm_cmpeq_ps(Load(&level[c]), zero)));
        const Floats inRange = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), Load(&x[c])), one);
        bits |= MaskBits(_mm_and_ps(inRange, _mm_and_ps(finite, zeroFactor)), c);
    }
    return bits;
}

// The part of EnvelopeStep (below) for four channels of which some state
// ends: the next levels, and the states that follow, stored.
[[gnu::noinline]] inline Floats EnvelopeEnd(std::int32_t *stateOut, __m128i state, Floats level, Floats sustain,
                                            Floats step, Floats moves, Floats attack, Floats decay, Floats release,
                                            const std::uint8_t *hold) {
    const Floats one = _mm_set1_ps(1.0f);
    const Floats ended = Select(attack, one, Select(decay, sustain, level));
    const Floats next = Select(moves, _mm_add_ps(level, step), ended);
    // The state that follows an ending one: decay after attack, sustain or
    // release after decay (as the channel holds), off after release.
    std::int32_t holdBytes;
    __builtin_memcpy(&holdBytes, hold, sizeof holdBytes);
    const __m128i zeros = _mm_setzero_si128();
    const __m128i holdWords = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(holdBytes), zeros), zeros);
    const __m128i notHeld = _mm_cmpeq_epi32(holdWords, zeros);
    const auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    const auto lane = [](Floats mask) { return _mm_castps_si128(mask); };
    const __m128i afterDecay = select(notHeld, _mm_set1_epi32(ENV_RELEASE), _mm_set1_epi32(ENV_SUSTAIN));
    const __m128i afterEnd =
        select(lane(attack), _mm_set1_epi32(ENV_DECAY),
               select(lane(decay), afterDecay, select(lane(release), _mm_set1_epi32(ENV_OFF), state)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(stateOut), select(lane(moves), state, afterEnd));
    return next;
}

// The envelope step of channels c to c + 3 (synth::EnvelopeUpdate, with
// 1e-24 added to the level if kTiny), each lane as the scalar step: every
// state's branch is formed and the lane's own taken. A sum is a NaN only where the image's
// step is one (the level never is), and both units pass a single NaN
// through alike; the clamp makes it 0 anyway.
template <bool kTiny, bool kPassResting>
void EnvelopeStep(int c, std::int32_t *stateArray, float *levelArray, const float *sustainArray,
                  const float *attackStep, const float *decayStep, const float *releaseStep, const std::uint8_t *hold) {
    const __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&stateArray[c]));
    if constexpr (kPassResting) {
        const __m128i resting = _mm_or_si128(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_OFF)),
                                             _mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_SUSTAIN)));
        if (_mm_movemask_epi8(resting) == 0xFFFF) return;
    }
    const Floats one = _mm_set1_ps(1.0f);
    const Floats zero = _mm_setzero_ps();
    const Floats level = Load(&levelArray[c]);
    const Floats sustain = Load(&sustainArray[c]);
    const Floats attack = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_ATTACK)));
    const Floats decay = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_DECAY)));
    const Floats release = _mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_set1_epi32(ENV_RELEASE)));
    // Whether each lane's state moves its level by its step, or ends.
    const Floats moves = _mm_or_ps(
        _mm_or_ps(_mm_and_ps(attack, _mm_cmplt_ps(level, one)), _mm_and_ps(decay, _mm_cmpgt_ps(level, sustain))),
        _mm_and_ps(release, _mm_cmpgt_ps(level, zero)));
    const Floats step =
        Select(attack, Load(&attackStep[c]), Select(decay, Load(&decayStep[c]), Load(&releaseStep[c])));
    const Floats active = _mm_or_ps(attack, _mm_or_ps(decay, release));
    Floats next;
    if (__builtin_expect(!Any(_mm_andnot_ps(moves, active)), 1)) {
        // No state ends (the common case): every lane moves or rests.
        next = Select(moves, _mm_add_ps(level, step), level);
    } else {
        next = EnvelopeEnd(&stateArray[c], state, level, sustain, step, moves, attack, decay, release, &hold[c]);
    }
    if constexpr (kTiny) next = SumWithTiny(next);
    next = _mm_andnot_ps(_mm_cmpnge_ps(next, zero), next);  // negative or NaN: +0
    next = Select(_mm_cmpgt_ps(next, one), one, next);
    Store(&levelArray[c], next);
}

// EnvelopeStep of every channel of s, four at a time: each channel's step
// reads and writes only its own fields and the image's. Without the 1e-24, a
// channel that is off or sustains keeps its level: its step is the clamp
// alone, and the clamp gives back any value it gave before (a level is only
// ever stored by this step, which ends in the clamp, or set to 0 by a note's
// start). So four such channels are passed over.
template <bool kTiny, int kChannels, class State>
inline void EnvelopeStepAll(State *s) {
    static_assert(kChannels % 4 == 0);
    const auto &h = s->image.header;
    for (int c = 0; c < kChannels; c += 4) {
        EnvelopeStep<kTiny, !kTiny>(c, s->envelopeState, s->envelopeLevel, h.sustainLevel, h.attackStep, h.decayStep,
                                    h.releaseStep, h.sustainHold);
    }
}

// The phase's x - trunc(x) in each lane: Frac, or with kThroughInt32
// FracThroughInt32 with its NaN lanes marked too (the scalar form decides
// where two NaNs may have met in the sum).
template <bool kThroughInt32>
inline Floats PhaseFrac(Floats x, Floats *slow) {
    if constexpr (kThroughInt32) {
        *slow = _mm_or_ps(*slow, NaNs(x));
        return FracThroughInt32(x);
    }
    return Frac(x, slow);
}

// out[c] = PhaseFrac(a[c] + b[c]) for the four-channel blocks that hold the
// channels first to end - 1 (the blocks' other lanes are formed too); a
// block with a lane marked takes scalar(c) for each of its four channels.
template <bool kThroughInt32, class Scalar>
inline void PhaseFracOfSums(const float *a, const float *b, int first, int end, float *out, Scalar scalar) {
    for (int c = first & ~3; c < end; c += 4) {
        Floats slow = _mm_setzero_ps();
        const Floats position = PhaseFrac<kThroughInt32>(_mm_add_ps(Load(&a[c]), Load(&b[c])), &slow);
        if (__builtin_expect(Any(slow), 0)) {
            for (int k = c; k < c + 4; ++k) scalar(k);
            continue;
        }
        Store(&out[c], position);
    }
}

// The stereo send of the channels c below count whose heard[c] is all ones:
// v = out * mix (kept wide with kWidePanned, else stored), left[c] = v * p,
// right[c] = (1 - p) * v, each as SseFloat32 forms it. Four channels with a
// NaN among their heard lanes take scalar(c) for each heard one.
template <bool kWidePanned, class Scalar>
inline void StereoSendFourAtATime(int count, const std::uint32_t *heard, const float *gain, const float *mix,
                                  const float *out, float *left, float *right, Scalar scalar) {
    for (int c = 0; c < count; c += 4) {
        const Floats mask = LoadMask(&heard[c]);
        if (!Any(mask)) continue;
        const Floats p = Load(&gain[c]);
        const Floats x = Load(&out[c]);
        Floats l, r;
        if constexpr (kWidePanned) {
            const Wide v = Widen(x) * Widen(Load(&mix[c]));
            l = Narrow(v * Widen(p));
            r = Narrow((One() - Widen(p)) * v);
        } else {
            const Floats v = _mm_mul_ps(x, Load(&mix[c]));
            l = _mm_mul_ps(v, p);
            r = Narrow((One() - Widen(p)) * Widen(v));
        }
        if (__builtin_expect(Any(_mm_and_ps(mask, _mm_or_ps(NaNs(l), NaNs(r)))), 0)) {
            for (int k = c; k < c + 4; ++k) {
                if (heard[k] != 0) scalar(k);
            }
            continue;
        }
        Store(&left[c], Select(mask, l, Load(&left[c])));
        Store(&right[c], Select(mask, r, Load(&right[c])));
    }
}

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
