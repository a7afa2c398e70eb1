// The four optional stages behind a channel's band-pass: tap filter, drive,
// clip and the feedback delay line.
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace extended {

using synth::Extended;
using synth::Round32;

static float TapFilter(const double *coefficients, double *history, float x) {
    Extended acc = Extended(coefficients[0]) * Extended(x);
    for (int i = 0; i < TAP_FILTER_ORDER; ++i) acc = acc + Extended(coefficients[i + 1]) * Extended(history[i]);
    const float y = Round32(acc + synth::k::Tiny);
    for (int i = TAP_FILTER_ORDER - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = y;  // exact widening
    return y;
}

// A NaN bus value counts as no modulation, like an exact 0.0.
static bool Modulates(float m) { return !(m == 0.0f) && m == m; }

static float Delay(DelayLine *d, float x, float modulation, std::int32_t depth) {
    d->readPos = std::int32_t((std::uint32_t(d->readPos) + 1u) & DELAY_RING_MASK);
    std::uint32_t n = std::uint32_t(d->length);
    if (Modulates(modulation)) {
        const float v = Round32((1.0L + Extended(modulation)) * Extended((depth + 1) * 64));
        n += std::uint32_t(synth::Trunc(v));
    }
    d->writePos = std::int32_t((std::uint32_t(d->readPos) + n) & DELAY_RING_MASK);
    // Read before write: a length of 0 (mod the ring) is a full ring's delay.
    const float y = Round32(Extended(d->samples[d->readPos]) * Extended(d->feedback) + Extended(x));
    d->samples[d->writePos] = y;
    return y;
}

void FilterBankDelayStep(SynthState *s, int c, float *sample) {
    float x = *sample;
    const std::int32_t set = s->tapFilterSelect[c];
    if (set != 0) x = TapFilter(TAP_FILTER_COEFFICIENTS[set - 1], s->tapHistory[c][set - 1], x);
    if (const std::uint8_t d = s->drive[c]; d != 0) x = Round32((Extended(d) * 0.5L + 1.0L) * Extended(x));
    if (s->clip[c] != 0) {
        if (!(x >= -1.0f)) x = -1.0f;  // NaN included
        if (x > 1.0f) x = 1.0f;
    }
    if (s->delays[c].enabled != 0) x = Delay(&s->delays[c], x, s->bus[5][c], s->delayModDepth[c]);
    *sample = x;
}

}  // namespace extended
