// The stages behind the band-pass: tap filter, drive, clip and delay line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/codes.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using extended::reference::FilterBankDelayStep;
using extended::SynthState;

class FilterBank : public EngineFpuTest {
protected:
    void SetUp() override { s = ext::Start(fixture::PlainSong()); }
    float Step(float x, int c = 0) {
        FilterBankDelayStep(s.get(), c, &x);
        return x;
    }
    std::unique_ptr<SynthState> s;
};

TEST_F(FilterBank, AllStagesOffPassTheSampleBitForBit) {
    const float cases[] = {0.3f, -1.7f, 1e-30f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 3e38f};
    for (float x : cases) EXPECT_EQ(Bits(Step(x)), Bits(x)) << x;
}

// The table as stated in decimal: each entry is the double that decimal reads back to.
TEST_F(FilterBank, TapCoefficientsAreTheStatedDoubles) {
    const double stated[5][11] = {
        {8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235, 89.09614114,
         -35.10298511, 8.388101016, -0.923313471},
        {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211, 87.78352223,
         -34.60687431, 8.282228154, -0.914150747},
        {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433, 88.43409371,
         -34.98612086, 8.407803364, -0.932568035},
        {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513, 90.49663749,
         -35.58964535, 8.478996281, -0.929252233},
        {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681, 89.59539726,
         -35.12454591, 8.338655623, -0.910251753},
    };
    EXPECT_EQ(std::memcmp(stated, extended::TAP_FILTER_COEFFICIENTS, sizeof stated), 0);
}

// Silence in, zero history: the output is 1e-24 rounded toward zero to
// float32, and that value becomes the newest history entry.
TEST_F(FilterBank, TapFilterOnSilence) {
    s->tapFilterSelect[0] = 1;
    EXPECT_EQ(Bits(Step(0.0f)), 0x179ABE14u);
    EXPECT_EQ(s->tapHistory[0][0][0], double(0x1.357c28p-80f));
    EXPECT_EQ(s->tapHistory[0][0][1], 0.0);
}

// Each set is a stable resonator with a gain of about 1 at zero frequency;
// rounding toward zero in its loop leaves a slow wander around that level.
// For set 1 the last frames of 20000 against an exact model of the
// arithmetic (rationals rounded toward zero at every operation and store:
// tests/models/tap_filter_constant.py 20000).
TEST_F(FilterBank, TapFiltersOnAConstant) {
    const std::uint32_t setOneTail[5] = {0x3E7ABCF4u, 0x3E79C391u, 0x3E78EFECu, 0x3E784B4Bu, 0x3E77DE2Eu};
    for (int set = 1; set <= 5; ++set) {
        s->tapFilterSelect[set] = set;
        for (int i = 0; i < 20000; ++i) {
            const float y = Step(0.25f, set);
            if (i >= 5000) {
                ASSERT_NEAR(y, 0.25f, 0.1f) << "set " << set << ", frame " << i;
            }
            if (set == 1 && i >= 19995) {
                EXPECT_EQ(Bits(y), setOneTail[i - 19995]) << "frame " << i;
            }
        }
    }
}

// Every set keeps its own history: set 2 starts from zeros after set 1, and
// set 1 resumes from the ten outputs it had when it was left.
TEST_F(FilterBank, TapHistoryIsKeptPerSet) {
    auto input = [](int i) { return float(std::sin(0.05 * i)); };
    auto fresh = ext::Start(fixture::PlainSong());
    fresh->tapFilterSelect[0] = 1;
    std::vector<float> setOneAlone;
    for (int i = 0; i < 60; ++i) {
        float x = input(i);
        FilterBankDelayStep(fresh.get(), 0, &x);
        setOneAlone.push_back(x);
    }
    auto freshTwo = ext::Start(fixture::PlainSong());
    freshTwo->tapFilterSelect[0] = 2;

    s->tapFilterSelect[0] = 1;
    for (int i = 0; i < 30; ++i) Step(input(i));
    s->tapFilterSelect[0] = 2;
    for (int i = 0; i < 7; ++i) {
        float alone = 0.5f;
        FilterBankDelayStep(freshTwo.get(), 0, &alone);
        EXPECT_EQ(Bits(Step(0.5f)), Bits(alone)) << "set 2, frame " << i;
    }
    s->tapFilterSelect[0] = 1;
    for (int i = 30; i < 60; ++i) EXPECT_EQ(Bits(Step(input(i))), Bits(setOneAlone[i])) << "set 1, frame " << i;
}

TEST_F(FilterBank, DriveGain) {
    const struct {
        std::uint8_t drive;
        float in;
        float out;
    } cases[] = {
        {1, 0.5f, 0.75f},
        {2, 0.5f, 1.0f},
        {255, 0.5f, 64.25f},
        {255, -0.5f, -64.25f},
        {1, 0x1.99999ap-4f, 0x1.333332p-3f},  // 1.5 * 0.1f, toward zero (nearest would end in ...34)
    };
    for (const auto &k : cases) {
        s->drive[0] = k.drive;
        EXPECT_EQ(Bits(Step(k.in)), Bits(k.out)) << int(k.drive) << " " << k.in;
    }
}

TEST_F(FilterBank, Clip) {
    const struct {
        float in;
        float out;
    } cases[] = {{1.7f, 1.0f},  {-3.0f, -1.0f}, {0.3f, 0.3f},
                 {1.0f, 1.0f},  {-1.0f, -1.0f}, {std::numeric_limits<float>::quiet_NaN(), -1.0f},
                 {-0.0f, -0.0f}};
    s->clip[0] = 1;
    for (const auto &k : cases) EXPECT_EQ(Bits(Step(k.in)), Bits(k.out)) << k.in;
}

// Drive before clip: 0.5 driven by 128.5 is clipped to 1.
TEST_F(FilterBank, DriveFeedsTheClip) {
    s->drive[0] = 255;
    s->clip[0] = 1;
    EXPECT_EQ(Step(0.5f), 1.0f);
}

// Frames after an impulse at which the output is not zero, up to a horizon.
std::vector<int> Echoes(SynthState *s, int frames, std::vector<float> *values = nullptr) {
    std::vector<int> at;
    for (int i = 0; i < frames; ++i) {
        const float y = [&] {
            float x = i == 0 ? 1.0f : 0.0f;
            FilterBankDelayStep(s, 0, &x);
            return x;
        }();
        if (y != 0.0f) {
            at.push_back(i);
            if (values != nullptr) values->push_back(y);
        }
    }
    return at;
}

TEST_F(FilterBank, DelayLengths) {
    const struct {
        std::int32_t length;
        int echoAfter;
    } cases[] = {
        {0, 131072},        // a multiple of the ring is a full ring
        {1, 1},
        {224910, 93838},    // 255 ticks of 882 frames, modulo the ring
        {131072 + 5, 5},
        {-1, 131071},
    };
    for (const auto &k : cases) {
        s = ext::Start(fixture::PlainSong());
        s->delays[0].enabled = 1;
        s->delays[0].length = k.length;
        s->delays[0].feedback = 1.0f;
        const auto echoes = Echoes(s.get(), 2 * k.echoAfter + 1);
        EXPECT_EQ(echoes, (std::vector<int>{0, k.echoAfter, 2 * k.echoAfter})) << k.length;
    }
}

// A one-frame delay is the recurrence y[t] = x[t] + f * y[t - 1].
TEST_F(FilterBank, OneFrameFeedbackEcho) {
    s->delays[0].enabled = 1;
    s->delays[0].length = 1;
    s->delays[0].feedback = 0.5f;
    std::vector<float> values;
    Echoes(s.get(), 5, &values);
    EXPECT_EQ(values, (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f}));
}

// Bus 5 slot c adds trunc((1 + m) * 64 * (depth + 1)) frames; exactly 0 (or
// a NaN) adds nothing.
TEST_F(FilterBank, BusFiveModulatesTheDelay) {
    const struct {
        float m;
        std::int32_t depth;
        int echoAfter;
    } cases[] = {
        {0.5f, 0, 10 + 96}, {-1.0f, 0, 10}, {0.0f, 0, 10}, {std::numeric_limits<float>::quiet_NaN(), 0, 10},
        {1.0f, 1, 10 + 256}, {-0.5f, 3, 10 + 128}, {0.001f, 0, 10 + 64},
    };
    for (const auto &k : cases) {
        s = ext::Start(fixture::PlainSong());
        s->delays[0].enabled = 1;
        s->delays[0].length = 10;
        s->delays[0].feedback = 1.0f;
        s->bus[5][0] = k.m;
        s->delayModDepth[0] = k.depth;
        const auto echoes = Echoes(s.get(), k.echoAfter + 1);
        EXPECT_EQ(echoes, (std::vector<int>{0, k.echoAfter})) << k.m << " " << k.depth;
    }
}

// Disabled, the line stands still; re-enabled, it reads the position after
// the one it last read.
TEST_F(FilterBank, DisabledDelayStandsStill) {
    extended::DelayLine &d = s->delays[0];
    d.enabled = 1;
    d.length = 3;
    d.feedback = 1.0f;
    for (int i = 0; i < 5; ++i) Step(i == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(d.readPos, 5);
    d.enabled = 0;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Step(0.25f), 0.25f);
    EXPECT_EQ(d.readPos, 5);
    d.enabled = 1;
    Step(0.0f);
    EXPECT_EQ(d.readPos, 6);
    // The impulse was stored at 1, echoed into 4 and from there into 7.
    EXPECT_EQ(Step(0.0f), 1.0f);
}

// The delay mode event: 0 and 1 switch, 2 silences the ring and nothing
// else, larger values do nothing.
TEST_F(FilterBank, DelayModeEvent) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, synth::EV_TEMPO, 255},  {0, synth::EV_DELAY_MODE, 1}, {0, synth::EV_DELAY_FEEDBACK, 255},
                       {0, synth::EV_DELAY_TICKS, 1}, {0, 45, 64},               {1, synth::EV_DELAY_MODE, 3},
                       {1, synth::EV_DELAY_MODE, 2}, {1, synth::EV_DELAY_MODE, 0}, {1, synth::EV_END, 0}};
    s = ext::Start(song);
    const extended::DelayLine &d = s->delays[0];
    auto ringIsSilent = [&] {
        for (float v : d.samples)
            if (v != 0.0f) return false;
        return true;
    };
    ext::Render(s.get(), 2 * 432);
    EXPECT_EQ(d.enabled, 1) << "mode 3 ignored";
    EXPECT_FALSE(ringIsSilent());
    ext::Render(s.get(), 1);  // tick 2: mode 2, then this frame's own sample is stored
    EXPECT_EQ(d.enabled, 1);
    EXPECT_EQ(d.length, 432);
    EXPECT_EQ(d.feedback, 1.0f);
    int written = 0;
    for (float v : d.samples) written += v != 0.0f;
    EXPECT_EQ(written, 1);
    EXPECT_NE(d.samples[d.writePos], 0.0f);
    ext::Render(s.get(), 432);
    EXPECT_EQ(d.enabled, 0);
    const std::int32_t readPos = d.readPos;
    ext::Render(s.get(), 100);
    EXPECT_EQ(d.readPos, readPos);
}

}  // namespace
