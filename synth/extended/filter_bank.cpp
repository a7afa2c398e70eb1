// The four optional stages behind a channel's band-pass: tap filter, drive,
// clip and the feedback delay line, for a group of channels.
#include "synth/channel_bits.h"
#include "synth/extended/renderer.h"
#include "synth/float32_ops.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Store32;
using synth::SseFloat32;

static void TapFilter(const double *coefficients, double *history, float *x) {
    Extended acc = Extended(coefficients[0]) * Extended(*x);
    for (int i = 0; i < TAP_FILTER_ORDER; ++i) acc = acc + Extended(coefficients[i + 1]) * Extended(history[i]);
    const Extended y = Store32(*x, acc + synth::k::Tiny);
    for (int i = TAP_FILTER_ORDER - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = synth::Round64(y);  // exact: a float32 value
}

// The drive factor drive / 2 + 1 is exact, so the product rounds once.
static void DriveAndClip(std::uint8_t drive, std::uint8_t clip, float *x) {
    if (drive != 0) {
        const float in = *x;
        *x = SseFloat32::Stored([=](auto wide) {
            using Wide = decltype(wide);
            return (Wide(drive) * Wide(0.5) + Wide(1)) * Wide(in);
        });
    }
    if (clip != 0) {
        if (!(*x >= -1.0f)) *x = -1.0f;  // NaN included
        if (*x > 1.0f) *x = 1.0f;
    }
}

// A NaN bus value counts as no modulation, like an exact 0.0.
static bool Modulates(float m) { return !(m == 0.0f) && m == m; }

static void Delay(DelayLine *d, float modulation, std::int32_t depth, float *x) {
    d->readPos = std::int32_t((std::uint32_t(d->readPos) + 1u) & DELAY_RING_MASK);
    std::uint32_t n = std::uint32_t(d->length);
    if (Modulates(modulation)) {
        const float v = synth::Round32((1.0L + Extended(modulation)) * Extended((depth + 1) * 64));
        n += std::uint32_t(synth::Trunc(v));
    }
    d->writePos = std::int32_t((std::uint32_t(d->readPos) + n) & DELAY_RING_MASK);
    // Read before write: a length of 0 (mod the ring) is a full ring's delay.
    const float delayed = d->samples[d->readPos];
    *x = d->samples[d->writePos] = SseFloat32::ProductSum(delayed, d->feedback, *x);
}

FilterBankSets FilterBankSetsOf(const SynthState *s) {
    FilterBankSets sets{};
    for (int c = 0; c < kChannels; ++c) {
        const std::uint32_t bit = 1u << c;
        if (s->tapFilterSelect[c] != 0) sets.tapFilter |= bit;
        if (s->drive[c] != 0 || s->clip[c] != 0) sets.shaped |= bit;
        if (s->delays[c].enabled != 0) sets.delayed |= bit;
    }
    return sets;
}

// Stage by stage over the channels that have it, so their independent
// chains overlap.
void FilterBankDelayGroup(SynthState *s, std::uint32_t group, float *x, const FilterBankSets &sets) {
    using synth::EachChannel;
    EachChannel(sets.tapFilter & group, [&](int c) {
        const std::int32_t set = s->tapFilterSelect[c];
        TapFilter(TAP_FILTER_COEFFICIENTS[set - 1], s->tapHistory[c][set - 1], &x[c]);
    });
    EachChannel(sets.shaped & group, [&](int c) { DriveAndClip(s->drive[c], s->clip[c], &x[c]); });
    EachChannel(sets.delayed & group, [&](int c) { Delay(&s->delays[c], s->bus[5][c], s->delayModDepth[c], &x[c]); });
}

}  // namespace extended
