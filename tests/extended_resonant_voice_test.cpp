// The resonant voice: defaults, the refresh sequence after a start, glides,
// the excitation wrap and the level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "synth/extended/resonant_voice.h"
#include "tests/fpu_scope.h"

namespace {

using extended::ResonantVoice;
using synth::Extended;

constexpr float kA440 = 0x1.46efdcp-7f;  // 440/44100 toward zero

class ResonantVoiceTest : public EngineFpuTest {
protected:
    void SetUp() override { extended::ResonantVoiceReset(&v, 44100.0); }
    ResonantVoice v;
};

TEST_F(ResonantVoiceTest, Defaults) {
    EXPECT_EQ(v.sampleRate, 44100.0);
    EXPECT_EQ(v.slidePos, 0);
    EXPECT_EQ(v.slideLength, 1);
    EXPECT_EQ(v.levelMode, 2);
    EXPECT_EQ(v.refreshCount, 64);
    EXPECT_EQ(v.shape, 0);
    const struct {
        const char *name;
        float value;
        std::uint32_t bits;
    } exact[] = {
        {"slideTarget", v.slideTarget, 0x3C2377EEu}, {"slideStart", v.slideStart, 0u},
        {"excitePhase", v.excitePhase, 0u},          {"cutoff", v.cutoff, 0x3F666666u},
        {"sweepDepth", v.sweepDepth, 0x3F800000u},    {"resonance", v.resonance, 0x3DCCCCCDu},
        {"slideTime", v.slideTime, 0x3DCCCCCDu},      {"accent", v.accent, 0x3F000000u},
        {"levelRate", v.levelRate, 0x3D65206Bu},      {"levelTarget", v.levelTarget, 0x3F000000u},
        {"coef1", v.coef1, 0u},                        {"level", v.level, 0u},
        {"coef2", v.coef2, 0u},                        {"inputGain", v.inputGain, 0u},
        {"out1", v.out1, 0u},                          {"out2", v.out2, 0u},
    };
    for (const auto &f : exact) EXPECT_EQ(Bits(f.value), f.bits) << f.name;
    EXPECT_EQ(v.accentOn + v.slideOn + v.cutOnRelease, 0);
    EXPECT_NEAR(v.qFactor, 0.4255, 5e-5);
    EXPECT_NEAR(v.lowFormantW, 0.03052, 5e-6);
    EXPECT_NEAR(v.formantSpanW, 0.3399, 5e-5);
    // The formants in Hz: about 5200 and 428.4.
    EXPECT_NEAR((v.lowFormantW + v.formantSpanW) * 44100.0 / M_PI, 5200.0, 2.0);
    EXPECT_NEAR(v.lowFormantW * 44100.0 / M_PI, 428.4, 0.2);
}

// After a start the first refresh tunes to the upper formant; each later
// refresh adds the previous input gain to the lower formant, so the working
// frequency climbs to a fixed point near 15.8 kHz.
TEST_F(ResonantVoiceTest, RefreshSequenceAfterAStart) {
    const double w[] = {0.3704, 0.5879, 0.9003, 1.100, 1.125, 1.125};
    const double gain[] = {0.5574, 0.8698, 1.069, 1.094, 1.094, 1.094};
    extended::ResonantVoiceStart(&v);
    for (int r = 0; r < 6; ++r) {
        const float working = synth::Round32(Extended(v.lowFormantW) + Extended(v.inputGain));
        EXPECT_NEAR(working, w[r], 5e-4) << "refresh " << r;
        for (int i = 0; i < 64; ++i) {
            extended::ResonantVoiceSample(&v, 0.0f, kA440);
            if (i == 0) {
                EXPECT_EQ(v.refreshCount, 1);
            }
        }
        EXPECT_NEAR(v.inputGain, gain[r], 5e-4) << "refresh " << r;
        EXPECT_EQ(v.refreshCount, 64);
    }
    EXPECT_NEAR(synth::Round32(Extended(v.lowFormantW) + Extended(v.inputGain)) * 44100.0 / M_PI, 15800.0, 100.0);
}

// A parameter change during a note forces a refresh at the next frame.
TEST_F(ResonantVoiceTest, SettersRecomputeTheFormantsAndForceARefresh) {
    extended::ResonantVoiceStart(&v);
    extended::ResonantVoiceSample(&v, 0.0f, kA440);
    ASSERT_EQ(v.refreshCount, 1);
    const float low = v.lowFormantW;
    const float span = v.formantSpanW;
    extended::ResonantVoiceSetCutoff(&v, 1.0f);
    EXPECT_EQ(v.cutoff, 1.0f);
    EXPECT_GT(v.lowFormantW, low);
    EXPECT_EQ(v.refreshCount, 64);
    extended::ResonantVoiceSetSweepDepth(&v, 0.0f);
    EXPECT_EQ(v.sweepDepth, 0.0f);
    EXPECT_LT(v.formantSpanW, span);
    extended::ResonantVoiceSetResonance(&v, 0.0f);
    EXPECT_EQ(v.resonance, 0.0f);
    EXPECT_NEAR(v.qFactor, std::exp(-1.2), 1e-6);
    // All parameters at the top: the upper formant near 19 kHz.
    extended::ResonantVoiceSetSweepDepth(&v, 1.0f);
    extended::ResonantVoiceSetResonance(&v, 1.0f);
    EXPECT_NEAR((v.lowFormantW + v.formantSpanW) * 44100.0 / M_PI, 19000.0, 500.0);
}

TEST_F(ResonantVoiceTest, SlideLengthAndStartPosition) {
    const struct {
        float slideTime;
        std::uint8_t slideOn;
        std::int32_t length;
        std::int32_t pos;
    } cases[] = {
        {synth::Round32(64.0L / 255.0L), 0, 11068, 11067},
        {0x1.99999ap-4f, 0, 4410, 4409},  // the default 0.1
        {0x1.99999ap-4f, 1, 4410, 0},
        {0.0f, 1, 1, 0},  // a zero length is taken as 1
        {1.0f, 0, 44100, 44099},
    };
    for (const auto &k : cases) {
        v.slideTime = k.slideTime;
        v.slideOn = k.slideOn;
        extended::ResonantVoiceStart(&v);
        EXPECT_EQ(v.slideLength, k.length) << k.slideTime;
        EXPECT_EQ(v.slidePos, k.pos) << k.slideTime;
    }
}

// Without slide the first frame already runs at the new increment and
// stores it as the glide target.
TEST_F(ResonantVoiceTest, WithoutSlideTheNewPitchTakesOverAtOnce) {
    extended::ResonantVoiceStart(&v);
    extended::ResonantVoiceSample(&v, 0.0f, 0.02f);
    EXPECT_EQ(v.slideTarget, 0.02f);
    EXPECT_EQ(v.excitePhase, 0.02f);
}

// A glide starts from the pitch of the last completed glide (440/44100 after
// reset), also when a start interrupts an unfinished glide.
TEST_F(ResonantVoiceTest, GlideStartsFromTheLastCompletedTarget) {
    v.slideOn = 1;
    extended::ResonantVoiceStart(&v);
    EXPECT_EQ(v.slideStart, kA440);
    extended::ResonantVoiceSample(&v, 0.0f, 2.0f * kA440);
    // One frame of 4410: (1 - g) * start + g * target.
    const float g = synth::Round32(1.0L / 4410.0L);
    const float d = synth::Round32((1.0L - g) * Extended(kA440) + Extended(g) * Extended(2.0f * kA440));
    EXPECT_EQ(v.excitePhase, d);
    EXPECT_GT(d, kA440);
    for (int i = 0; i < 100; ++i) extended::ResonantVoiceSample(&v, 0.0f, 2.0f * kA440);
    extended::ResonantVoiceStart(&v);
    EXPECT_EQ(v.slideStart, kA440) << "not the pitch sounding mid-glide";
    for (int i = 0; i < 4410; ++i) extended::ResonantVoiceSample(&v, 0.0f, 3.0f * kA440);
    EXPECT_EQ(v.slideTarget, 3.0f * kA440);
}

// The glide counter stops at INT32_MAX instead of overflowing; the glide has
// long completed and the frame runs at the live increment.
TEST_F(ResonantVoiceTest, SlidePositionStopsAtItsLargestValue) {
    extended::ResonantVoiceStart(&v);
    v.slidePos = INT32_MAX - 1;
    for (int i = 0; i < 3; ++i) extended::ResonantVoiceSample(&v, 0.0f, 0.01f);
    EXPECT_EQ(v.slidePos, INT32_MAX);
    EXPECT_EQ(v.slideTarget, 0.01f);
}

// A voice whose output is its excitation: no resonator memory, gain and
// level 1, no refresh due.
void MakeTransparent(ResonantVoice *v, std::int32_t shape, float excitePhase) {
    v->shape = shape;
    v->excitePhase = excitePhase;
    v->coef1 = v->coef2 = v->out1 = v->out2 = 0.0f;
    v->inputGain = 1.0f;
    v->level = 1.0f;
    v->levelMode = 2;
    v->refreshCount = 0;
}

// The excitation phase is wrapped by subtracting 1.0 while it is above 0.5,
// with no wrap at the lower end. Checked against that loop itself, and for
// values whose loop would run for ages (or for ever: infinity), against its
// end value 0.
TEST_F(ResonantVoiceTest, ModulatedPhaseWrapsDownToAHalf) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[] = {0.25f,        0.5f,         0.5000001f,   0.75f,         1.0f,        1.5f,
                           2.5f,         1000.25f,     -0.75f,       -3.0f,         0x1.fffffep22f,
                           0x1p23f + 0.5f, 0x1.fffffep23f, 0x1p24f,   0x1.000002p24f, 0x1.7p25f};
    for (float pm : cases) {
        float x = pm;  // the excitation phase is 0, so x starts at pm
        while (x > 0.5f) x = synth::Round32(Extended(x) - 1.0L);
        MakeTransparent(&v, 0, 0.0f);
        EXPECT_EQ(Bits(extended::ResonantVoiceSample(&v, pm, 0.0f)), Bits(x)) << pm;
    }
    for (float pm : {3.0e9f, 1.0e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}) {
        MakeTransparent(&v, 0, 0.0f);
        EXPECT_EQ(Bits(extended::ResonantVoiceSample(&v, pm, 0.0f)), 0u) << pm;
    }
    MakeTransparent(&v, 0, 0.0f);
    EXPECT_TRUE(std::isnan(extended::ResonantVoiceSample(&v, nan, 0.0f)));
}

// The six excitation shapes at chosen phases (pm = 0 reads excitePhase).
TEST_F(ResonantVoiceTest, ExcitationShapes) {
    const struct {
        std::int32_t shape;
        float x;
        float e;
    } cases[] = {
        {0, 0.3f, 0.3f},    {0, -0.7f, -0.7f},  {1, 0.0f, 0.5f},    {1, -0.0f, -0.5f},  {1, 0.4f, 0.5f},
        {1, -0.2f, -0.5f},  {2, 0.0f, 0.0f},    {3, 0.25f, -0.5f},  {3, 0.5f, 0.5f},    {3, 0.0f, 0.5f},
        {4, 0.5f, 0.5f},    {4, 0.25f, 0.0f},   {4, -0.5f, -1.5f},  {5, 0.5f, -0.5f},   {5, -0.5f, 1.5f},
        {6, 0.3f, 0.3f},    {-1, 0.3f, 0.3f},
    };
    for (const auto &k : cases) {
        MakeTransparent(&v, k.shape, k.x);
        EXPECT_EQ(extended::ResonantVoiceSample(&v, 0.0f, 0.0f), k.e) << k.shape << " " << k.x;
    }
    // Shape 2 is a sine at twice the phase rate: a quarter of its cycle at x = 1/8.
    MakeTransparent(&v, 2, 0.125f);
    EXPECT_NEAR(extended::ResonantVoiceSample(&v, 0.0f, 0.0f), 0.5f, 1e-7);
}

// One subtraction per frame keeps the phase at or below 0.5 only while the
// increment is below 1.
TEST_F(ResonantVoiceTest, PhaseAdvanceSubtractsOnce) {
    extended::ResonantVoiceStart(&v);
    for (int i = 0; i < 1000; ++i) extended::ResonantVoiceSample(&v, 0.0f, 0.3f);
    EXPECT_LE(v.excitePhase, 0.5f);
    EXPECT_GT(v.excitePhase, -0.5f);
    for (int i = 0; i < 10; ++i) extended::ResonantVoiceSample(&v, 0.0f, 1.5f);
    EXPECT_GT(v.excitePhase, 4.0f);
}

TEST_F(ResonantVoiceTest, LevelTargetAndRelease) {
    const struct {
        std::uint8_t accentOn;
        float accent;
        float target;
    } cases[] = {{0, 1.0f, 0.5f}, {1, 1.0f, 1.0f}, {1, 0.5f, 0.75f}, {1, 0.0f, 0.5f}};
    for (const auto &k : cases) {
        v.accentOn = k.accentOn;
        v.accent = k.accent;
        extended::ResonantVoiceStart(&v);
        EXPECT_EQ(v.levelTarget, k.target);
    }
    // The level approaches its target: within 0.1 % after about 120 frames.
    v.accentOn = 0;
    v.level = 0.0f;
    extended::ResonantVoiceStart(&v);
    for (int i = 0; i < 125; ++i) extended::ResonantVoiceSample(&v, 0.0f, kA440);
    EXPECT_NEAR(v.level, 0.5f, 0.0005f);
    EXPECT_LT(v.level, 0.5f);
    // Without cutOnRelease a release leaves the voice running.
    extended::ResonantVoiceRelease(&v);
    EXPECT_EQ(v.levelMode, 0);
    EXPECT_GT(v.level, 0.0f);
    v.cutOnRelease = 1;
    extended::ResonantVoiceRelease(&v);
    EXPECT_EQ(v.levelMode, 2);
    EXPECT_EQ(v.level, 0.0f);
}

}  // namespace
