// The compact voice: waveforms, envelope transitions and clamp, the filter pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>

#include "synth/float32_ops.h"
#include "tests/compact_engine.h"
#include "tests/fpu_scope.h"
#include "tests/random_values.h"
#include "tests/song_fixture.h"

namespace {

template <class B>
class CompactVoice : public EngineFpuTest {};
using Builds = ::testing::Types<Rev1, Rev1Tune6, Rev2>;
TYPED_TEST_SUITE(CompactVoice, Builds);

TYPED_TEST(CompactVoice, WaveformsOnEitherSideOfZero) {
    const struct {
        std::uint8_t wave;
        float x, expected;
    } cases[] = {
        {synth::WAVE_TRIANGLE, 0.0f, 1.0f},   {synth::WAVE_TRIANGLE, 0.5f, -1.0f},
        {synth::WAVE_TRIANGLE, 0.75f, 0.0f},  {synth::WAVE_TRIANGLE, -0.25f, 2.0f},
        {synth::WAVE_TRIANGLE, -0.5f, 3.0f},  {synth::WAVE_SQUARE, 0.25f, -1.0f},
        {synth::WAVE_SQUARE, 0.5f, 1.0f},     {synth::WAVE_SQUARE, -0.25f, -1.0f},
        {synth::WAVE_SAW_UP, 0.0f, -1.0f},    {synth::WAVE_SAW_UP, 0.75f, 0.5f},
        {synth::WAVE_SAW_UP, -0.5f, -2.0f},   {synth::WAVE_SAW_DOWN, 0.0f, 1.0f},
        {synth::WAVE_SAW_DOWN, -0.5f, 2.0f},  {synth::WAVE_SINE, 0.0f, 0.0f},
        {6, 0.3f, 0.0f},                      {255, -0.3f, 0.0f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TypeParam::Oscillator(c.wave, c.x), c.expected) << int(c.wave) << " at " << c.x;
    // The sine is odd around zero and peaks at a quarter cycle.
    EXPECT_EQ(TypeParam::Oscillator(synth::WAVE_SINE, -0.25f), -TypeParam::Oscillator(synth::WAVE_SINE, 0.25f));
    EXPECT_NEAR(TypeParam::Oscillator(synth::WAVE_SINE, 0.25f), 1.0f, 1e-6f);
}

TYPED_TEST(CompactVoice, NoiseDrawsOneSamplePerCall) {
    synth::NoiseSeed = synth::NOISE_SEED_AT_START;
    EXPECT_EQ(TypeParam::Oscillator(synth::WAVE_NOISE, 0.9f), -0.28554320335388184f);
    EXPECT_EQ(synth::NoiseSeed, 0x602DB9A9u);
}

TYPED_TEST(CompactVoice, EnvelopeTransitionsAndClamp) {
    const float nan = std::nanf("");
    const struct {
        const char *what;
        std::int32_t state;
        float level, attack, decay, sustain, release;
        std::uint8_t hold;
        std::int32_t nextState;
        float nextLevel;
    } cases[] = {
        {"attack rises", synth::ENV_ATTACK, 0.25f, 0.5f, 0, 0.5f, 0, 1, synth::ENV_ATTACK, 0.75f},
        {"attack overshoot clamps", synth::ENV_ATTACK, 0.75f, 0.5f, 0, 0.5f, 0, 1, synth::ENV_ATTACK, 1.0f},
        {"attack at 1 turns to decay", synth::ENV_ATTACK, 1.0f, 0.5f, 0, 0.5f, 0, 1, synth::ENV_DECAY, 1.0f},
        {"attack step 0 never rises", synth::ENV_ATTACK, 0.0f, 0.0f, 0, 0.5f, 0, 1, synth::ENV_ATTACK, 0.0f},
        {"decay falls", synth::ENV_DECAY, 1.0f, 0, -0.25f, 0.5f, 0, 1, synth::ENV_DECAY, 0.75f},
        {"decay below sustain clamps at 0", synth::ENV_DECAY, 0.25f, 0, -0.5f, 0.1f, 0, 1, synth::ENV_DECAY, 0.0f},
        {"decay at sustain holds", synth::ENV_DECAY, 0.5f, 0, -0.25f, 0.5f, 0, 1, synth::ENV_SUSTAIN, 0.5f},
        {"decay at sustain releases", synth::ENV_DECAY, 0.4f, 0, -0.25f, 0.5f, 0, 0, synth::ENV_RELEASE, 0.5f},
        {"decay step 0 stays", synth::ENV_DECAY, 1.0f, 0, 0.0f, 0.5f, 0, 1, synth::ENV_DECAY, 1.0f},
        {"sustain holds", synth::ENV_SUSTAIN, 0.5f, 0, -0.25f, 0.2f, -0.1f, 1, synth::ENV_SUSTAIN, 0.5f},
        {"release falls", synth::ENV_RELEASE, 0.5f, 0, 0, 0, -0.25f, 1, synth::ENV_RELEASE, 0.25f},
        {"release overshoot clamps", synth::ENV_RELEASE, 0.25f, 0, 0, 0, -0.5f, 1, synth::ENV_RELEASE, 0.0f},
        {"release at 0 ends", synth::ENV_RELEASE, 0.0f, 0, 0, 0, -0.5f, 1, synth::ENV_OFF, 0.0f},
        {"release step up never ends", synth::ENV_RELEASE, 0.75f, 0, 0, 0, 0.5f, 1, synth::ENV_RELEASE, 1.0f},
        {"off keeps its level", synth::ENV_OFF, 0.3f, 0.5f, 0, 0, 0, 1, synth::ENV_OFF, 0.3f},
        {"NaN clamps to 0", synth::ENV_OFF, nan, 0, 0, 0, 0, 1, synth::ENV_OFF, 0.0f},
        {"above 1 clamps", synth::ENV_SUSTAIN, 1.5f, 0, 0, 0, 0, 1, synth::ENV_SUSTAIN, 1.0f},
    };
    auto s = Start<TypeParam>(fixture::Image(fixture::PlainSong(), TypeParam::kFormat));
    for (const auto &c : cases) {
        auto &h = s->image.header;
        s->envelopeState[3] = c.state;
        s->envelopeLevel[3] = c.level;
        h.attackStep[3] = c.attack;
        h.decayStep[3] = c.decay;
        h.sustainLevel[3] = c.sustain;
        h.releaseStep[3] = c.release;
        h.sustainHold[3] = c.hold;
        TypeParam::Voice(s.get(), 3);
        EXPECT_EQ(s->envelopeState[3], c.nextState) << c.what;
        EXPECT_EQ(s->envelopeLevel[3], c.nextLevel) << c.what;
    }
}

// The phase moves on by x - trunc(x). The tune6 build takes trunc(x) through
// a 32-bit integer: from 2^31 on, and from below -2^31, the integer is -2^31
// and the phase becomes x + 2^31; and -0 stays -0.
TYPED_TEST(CompactVoice, PhaseAdvanceAtTheEdgesOfTheInt32Range) {
    const struct {
        float phase, increment;
        float first, tune6;  // the new phase in the first revision's builds, and in tune6's
    } cases[] = {
        {0.5f, 2.25f, 0.75f, 0.75f},
        {-0.5f, -2.25f, -0.75f, -0.75f},
        {-0.0f, -0.0f, 0.0f, -0.0f},
        {0x1p30f, 0x1.fffffcp29f, 0.0f, 0.0f},  // 2^31 - 128: in range
        {0x1p30f, 0x1p30f, 0.0f, 0x1p32f},
        {-0x1p30f, -0x1p30f, 0.0f, 0.0f},  // -2^31: in range
        {-0x1p31f, -256.0f, 0.0f, -256.0f},
        {3.0e9f, 0.0f, 0.0f, 5147483648.0f},
        {-0x1p100f, 0.0f, 0.0f, -0x1.fffffep99f},  // x + 2^31 truncates toward zero
    };
    auto s = Start<TypeParam>(fixture::Image(fixture::PlainSong(), TypeParam::kFormat));
    for (const auto &c : cases) {
        s->phase[5] = c.phase;
        s->pitchIncrement[5] = c.increment;
        TypeParam::Advance(s.get(), 5);
        EXPECT_EQ(Bits(s->phase[5]), Bits(TypeParam::kRev1Tune6 ? c.tune6 : c.first)) << c.phase << " + " << c.increment;
    }
}

// With stage B at rest (cutoffB 0 after set-up) the output is stage A's
// low-pass and stage B's poles never move.
TYPED_TEST(CompactVoice, StageBRestingPassesStageA) {
    auto song = fixture::PlainSong();
    song.header.attackStep[0] = 1.0f;
    song.streams[0] = {{0, synth::EV_TEMPO, 255}, {0, 50, 64}, {5, synth::EV_END, 0}};
    auto s = Start<TypeParam>(fixture::Image(song, TypeParam::kFormat));
    synth::StereoFrame f;
    for (int i = 0; i < 200; ++i) TypeParam::Render(s.get(), &f, 1);
    const synth::ChannelFilter &flt = s->filters[0];
    EXPECT_EQ(flt.poleB1, 0.0f);
    EXPECT_EQ(flt.poleB2, 0.0f);
    EXPECT_NE(flt.poleA2, 0.0f);
    EXPECT_EQ(s->lastLeft[0], synth::Round32(synth::Extended(flt.poleA2) *
                                             synth::Round32(128.0L * (TypeParam::kRev1Tune6 ? synth::Extended(0x808081p-31f)
                                                                                        : synth::k::OneOver255))));
}

// The renderer's voice step passes over a stage B at rest: a zero cutoff,
// both poles +0, and this frame's A2 finite. On single-channel states around
// that case (poles of -0, of any size, infinite or NaN; zero cutoffs and
// others; infinite and NaN amplitudes; exploding stage A filters) it must
// give the reference voice step's every bit and the same whole state.
// Cutoffs and feedbacks are what events can make: multiples of
// 1/256 below 1, and finite feedbacks of any size from 0 up. The counts show
// the shortcut taken, and the cases just beside it where keeping stage B's
// poles would be wrong: a -0 pole that the chains turn into +0, and +0 poles
// turned NaN by a NaN or infinite A2.
TYPED_TEST(CompactVoice, StageBRestingMatchesTheFullChains) {
    std::mt19937 random(1406);
    const float inf = INFINITY, nan = NAN;
    const float poles[] = {0.0f, -0.0f, 0x1p-149f, -0x1p-149f, 1.0f, -0.5f, 0x1.fffffep127f, inf, -inf, nan};
    const float cutoffs[] = {0.0f, 0.0f, 0.0f, 1.0f / 256, 0.5f, 255.0f / 256};
    const float feedbacks[] = {0.0f, 1.5f, 255.99609375f, 0x1p-149f};
    const float amplitudes[] = {1.0f, 0.0f, 0x1p100f, -0x1p-140f, inf, nan};
    const float factors[] = {0.0f, 1.0f, 0.5f, 0.015625f};
    auto pick = [&random](const auto &table) { return fixture::TableOrAny(random, table); };
    auto cutoff = [&] { return fixture::EventCutoff(random, cutoffs); };
    auto feedback = [&] { return fixture::EventFeedback(random, feedbacks); };
    // Two states that stay alike: the reference, and the renderer's step.
    // Each round sets one channel up in both.
    const auto image = fixture::Image(fixture::PlainSong(), TypeParam::kFormat);
    auto reference = Start<TypeParam>(image), sse = Start<TypeParam>(image);
    auto runTimeFieldsAlike = [&](const typename TypeParam::State &a) {
        constexpr std::size_t start = offsetof(typename TypeParam::State, routeFresh);
        return std::memcmp(reinterpret_cast<const char *>(&a) + start,
                           reinterpret_cast<const char *>(reference.get()) + start, sizeof a - start) == 0;
    };
    int shortcut = 0, minusZeroMoved = 0, turnedNaN = 0;
    for (int round = 0; round < 50000; ++round) {
        const int c = round % 16;
        synth::ChannelFilter f = reference->filters[c];
        f.poleA1 = pick(poles);
        f.poleA2 = pick(poles);
        f.poleB1 = random() % 2 ? 0.0f : pick(poles);
        f.poleB2 = random() % 2 ? 0.0f : pick(poles);
        f.cutoffA = cutoff();
        f.cutoffB = cutoff();
        f.feedbackA = feedback();
        f.feedbackB = feedback();
        const float amplitude = pick(amplitudes);
        const float velocity = factors[random() % 4], level = factors[random() % 4];
        const float phase = std::ldexp(float(int(random() % 2001) - 1000), -10);
        const auto wave = std::uint8_t(random() % 6);
        for (auto *s : {reference.get(), sse.get()}) {
            s->filters[c] = f;
            s->amplitude[c] = amplitude;
            s->velocity[c] = velocity;
            s->envelopeLevel[c] = level;
            s->phase[c] = phase;
            s->image.header.initialWaveform[c] = wave;
        }

        synth::NoiseSeed = 7;
        const float expected = TypeParam::Voice(reference.get(), c);
        float out[16];
        synth::NoiseSeed = 7;
        {
            synth::SseTowardZero towardZero;
            TypeParam::VoiceGroup(sse.get(), c, c + 1, out);
        }
        ASSERT_EQ(Bits(out[c]), Bits(expected)) << "round " << round;
        ASSERT_TRUE(runTimeFieldsAlike(*sse)) << "round " << round;

        const synth::ChannelFilter &after = reference->filters[c];
        const bool zeroCutoff = f.cutoffB == 0.0f;
        const bool plusZeroPoles = (Bits(f.poleB1) | Bits(f.poleB2)) == 0;
        shortcut += zeroCutoff && plusZeroPoles && std::isfinite(after.poleA2);
        minusZeroMoved += zeroCutoff && Bits(f.poleB1) == 0x80000000u && Bits(after.poleB1) == 0;
        turnedNaN += zeroCutoff && plusZeroPoles && std::isnan(after.poleB1);
    }
    EXPECT_GT(shortcut, 1000);
    EXPECT_GT(minusZeroMoved, 20);
    EXPECT_GT(turnedNaN, 100);
    
}

#if SYNTH_HAVE_SSE_FLOAT32
// The renderer's four-lane steps against the reference voice step and advance, on
// phases, phase inputs, pitch steps, amplitudes and their factors of any
// value: NaNs of different payloads meeting in the sums and the products,
// infinities, whole and huge phases. The voice step of all sixteen channels
// (its positions four at a time) must give each channel's output and state,
// and the advance each channel's three fields, bit for bit.
TYPED_TEST(CompactVoice, FourLaneStepsMatchTheX87Forms) {
    std::mt19937 random(1712);
    const auto image = fixture::Image(fixture::PlainSong(), TypeParam::kFormat);
    auto x87 = Start<TypeParam>(image), sse = Start<TypeParam>(image);
    const auto any = [&] {
        switch (random() % 4) {
        case 0: return __builtin_bit_cast(float, std::uint32_t(0x7FC00000u | (random() & 0x803FFFFFu)));
        case 1: return std::ldexp(float(int(random() % 2001) - 1000), int(random() % 60) - 10);
        default: return fixture::AnyValue(random, true);
        }
    };
    const auto twoNaNs = [](float a, float b) { return std::isnan(a) && std::isnan(b) && Bits(a) != Bits(b); };
    int nanMeetings = 0, positionNaNMeetings = 0;
    for (int round = 0; round < 20000; ++round) {
        for (int c = 0; c < 16; ++c) {
            const float phase = any(), input = any(), pitch = any();
            const float slide = any(), amplitude = any(), decay = any();
            const auto wave = std::uint8_t(random() % 5);  // no noise: its draws are shared
            nanMeetings += twoNaNs(phase, pitch);
            positionNaNMeetings += twoNaNs(phase, input);
            for (auto *s : {x87.get(), sse.get()}) {
                s->phase[c] = phase;
                s->phaseInput[c] = input;
                s->pitchIncrement[c] = pitch;
                s->latchedPitchSlide[c] = slide;
                s->amplitude[c] = amplitude;
                s->latchedAmplitudeDecay[c] = decay;
                s->image.header.initialWaveform[c] = wave;
                // Filters at rest, so that silent channels occur too.
                s->filters[c].poleA1 = s->filters[c].poleA2 = s->filters[c].poleB1 = s->filters[c].poleB2 = 0.0f;
            }
        }
        float out[16];
        {
            synth::SseTowardZero towardZero;
            TypeParam::VoiceGroup(sse.get(), 0, 16, out);
        }
        for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(Bits(out[c]), Bits(TypeParam::Voice(x87.get(), c))) << "round " << round << " channel " << c;
        }
        ASSERT_EQ(std::memcmp(sse.get(), x87.get(), sizeof *sse.get()), 0) << "round " << round;
        for (int c = 0; c < 16; ++c) TypeParam::Advance(x87.get(), c);
        {
            synth::SseTowardZero towardZero;
            TypeParam::AdvanceAll(sse.get());
        }
        for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(Bits(sse->phase[c]), Bits(x87->phase[c])) << "round " << round << " channel " << c;
            ASSERT_EQ(Bits(sse->pitchIncrement[c]), Bits(x87->pitchIncrement[c])) << "round " << round;
            ASSERT_EQ(Bits(sse->amplitude[c]), Bits(x87->amplitude[c])) << "round " << round;
        }
    }
    EXPECT_GT(nanMeetings, 1000);
    EXPECT_GT(positionNaNMeetings, 1000);
}
#endif

}  // namespace
