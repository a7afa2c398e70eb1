// The compact renderer against the reference engine, bit for bit: random
// images of every kind, whole renders in blocks of several sizes, the whole
// final state and the noise seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/compact_engine.h"
#include "tests/fpu_scope.h"
#include "tests/random_values.h"
#include "tests/song_fixture.h"

namespace {

template <class B>
class CompactReference : public EngineFpuTest {};
using Builds = ::testing::Types<Rev1, Rev1Tune6, Rev2>;
TYPED_TEST_SUITE(CompactReference, Builds);

// Header floats that take the engine's arithmetic to its edges.
const float kEdgeValues[] = {
    NAN, -NAN, __builtin_bit_cast(float, 0x7FC12345u), INFINITY, -INFINITY,
    0.0f, -0.0f, 0x1p-149f, -0x1p-149f, 0x1.fffffcp-127f,
    0x1.fffffep127f, -0x1.fffffep127f, 1e20f, -1e20f, 0x1p31f,
    1.0f, -1.0f, 2.0f, 0.5f, 0x1.000002p0f,
};

// How often an image's header floats leave the song-like range.
enum class Wildness { Song, Rare, Often };

// A header float: song-like (typical), else an edge value or any float32
// (infinities and NaNs of any payload among them).
template <class Typical>
float HeaderFloat(std::mt19937 &random, Wildness wild, Typical typical) {
    const std::uint32_t oneIn = wild == Wildness::Song ? 0 : wild == Wildness::Rare ? 30 : 3;
    if (oneIn == 0 || random() % oneIn != 0) return typical();
    if (random() % 2) return kEdgeValues[random() % std::size(kEdgeValues)];
    return fixture::AnyFloat(random, random() % 2 == 0);
}

// A route byte: heard or not, into a lower channel, a higher one, itself or none.
std::uint8_t RouteByte(std::mt19937 &random, int c) {
    const std::uint8_t heard = random() % 4 != 0 ? 0x80 : 0x00;
    switch (random() % 5) {
    case 0:
        if (c > 0) return std::uint8_t(heard | random() % c);
        break;
    case 1:
        if (c < 15) return std::uint8_t(heard | (c + 1 + random() % (15 - c)));
        break;
    case 2:
        return std::uint8_t(heard | c);
    default:
        break;
    }
    return std::uint8_t(heard | (16 + random() % 112));
}

// A random image of the format: every header table, routes in every
// direction, waveforms mostly 0 to 5; streams of entries with any code 0 to
// 255 (commands, notes, loop marks, tempos of any argument, pure waits) and
// any argument, short deltas and quick tempos so that the song ends and
// restarts several times within a render (but for longWaits: deltas of any
// size now and then), EV_END last. Tick 0 sets the tempo unless noTempo. Some unused channels have a negative stream offset, which only
// the tune6 build counts as used.
std::vector<std::uint8_t> RandomImage(std::mt19937 &random, trackfile::ImageFormat format, Wildness wild,
                                      bool noTempo, bool longWaits) {
    auto song = fixture::PlainSong();
    auto &h = song.header;
    const auto nearOne = [&random] {
        const std::uint32_t k = std::uint32_t(random()) % 4096;
        return __builtin_bit_cast(float, random() % 2 ? 0x3F800000u - k : 0x3F800000u + k);
    };
    const auto level = [&random] { return fixture::Scaled(random, 0, 118, 126); };
    const auto step = [&random] { return fixture::Scaled(random, 0, 108, 120); };
    const auto fall = [&random] { return fixture::Scaled(random, 0x80000000u, 108, 120); };
    // A pitch slide far from 1 now and then: increments that explode or vanish.
    const auto slide = [&] { return random() % 6 ? nearOne() : fixture::Scaled(random, 0, 120, 134); };
    const auto send = [&] { return random() % 6 ? level() : fixture::Scaled(random, random() << 31, 126, 190); };
    for (int c = 0; c < 16; ++c) {
        h.initialWaveform[c] = std::uint8_t(random() % 8 ? random() % 6 : random());
        h.route[c] = RouteByte(random, c);
        h.busSend[c] = HeaderFloat(random, wild, send);
        h.mixLevel[c] = HeaderFloat(random, wild, level);
        h.noteAmplitude[c] = HeaderFloat(random, wild, level);
        h.amplitudeDecay[c] = HeaderFloat(random, wild, nearOne);
        h.pitchSlide[c] = HeaderFloat(random, wild, slide);
        h.pan[c] = std::uint8_t(random());
        h.attackStep[c] = HeaderFloat(random, wild, step);
        h.decayStep[c] = HeaderFloat(random, wild, fall);
        h.sustainLevel[c] = HeaderFloat(random, wild, level);
        h.sustainHold[c] = std::uint8_t(random() % 2 ? 0 : random());
        h.releaseStep[c] = HeaderFloat(random, wild, fall);
    }
    for (int c = 0; c < 16; ++c) {
        auto &stream = song.streams[c];
        if (c > 0 && random() % 4 == 0) continue;  // unused
        if (c == 0 && !noTempo) stream.push_back({0, synth::EV_TEMPO, std::uint8_t(200 + random() % 56)});
        const int entries = int(random() % 14);
        for (int i = 0; i < entries; ++i) {
            auto delta = std::uint8_t(random() % 8 ? random() % 3 / 2 : 2 + random() % 6);
            if (longWaits && random() % 16 == 0) delta = std::uint8_t(random());
            // Half of the codes are commands, whose effects differ most.
            const auto code = std::uint8_t(random() % 2 ? 128 + random() % 20 : random());
            auto argument = std::uint8_t(random() % 2 ? random() % 65 : random());
            // Mostly a quick tempo; now and then a slow one, or 0, which sets none.
            if (code == synth::EV_TEMPO && random() % 8 != 0) argument = std::uint8_t(200 + random() % 56);
            stream.push_back({delta, code, argument});
        }
        stream.push_back({std::uint8_t(random() % 3), synth::EV_END, std::uint8_t(random())});
    }
    auto image = fixture::Image(song, format);
    for (int c = 1; c < 16; ++c) {
        if (song.streams[c].empty() && random() % 3 == 0) {
            const std::int32_t negative = -std::int32_t(1 + random() % 4096);
            std::memcpy(&image[offsetof(synth::SongHeader, deltaStreamOffset) + 4 * c], &negative, 4);
        }
    }
    return image;
}

int FirstDifferentFrame(const std::vector<synth::StereoFrame> &a, const std::vector<synth::StereoFrame> &b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Bits(a[i].left) != Bits(b[i].left) || Bits(a[i].right) != Bits(b[i].right)) return int(i);
    }
    return -1;
}

// Every image is rendered by the reference frame by frame, and by the
// renderer in calls of 1, 7, 4096 and all frames at once; each render must
// give the reference's frames, its whole state and its noise seed. The
// counts show that the images reach what they are drawn for: restarts (two
// and more in most images with a quick tempo), NaN output, filters that
// explode, pitch increments and phase inputs beyond the 32-bit integer range.
TYPED_TEST(CompactReference, RendererGivesTheReferenceEveryBit) {
    constexpr int kFrames = 20000;
    std::mt19937 random(TypeParam::kRev2 ? 2202 : TypeParam::kRev1Tune6 ? 2206 : 2201);
    int restartingImages = 0, nanImages = 0, explodedFilters = 0, hugeIncrements = 0, hugeInputs = 0;
    constexpr int kImages = 36;
    for (int round = 0; round < kImages; ++round) {
        const Wildness wild = round % 3 == 0 ? Wildness::Song : round % 3 == 1 ? Wildness::Rare : Wildness::Often;
        const auto image = RandomImage(random, TypeParam::kFormat, wild, round % 9 == 4, round % 6 == 5);

        auto reference = Start<TypeParam>(image);
        std::vector<synth::StereoFrame> expected(kFrames);
        int restarts = 0;
        for (int i = 0; i < kFrames; ++i) {
            synth::StreamPos before[16];
            std::memcpy(before, reference->deltaPos, sizeof before);
            TypeParam::Reference(reference.get(), &expected[i], 1);
            // Only a restart turns an ended channel into a running one.
            for (int c = 0; c < 16; ++c) {
                if (before[c] == synth::NULL_POS && reference->deltaPos[c] != synth::NULL_POS) {
                    ++restarts;
                    break;
                }
            }
        }
        const std::uint32_t referenceSeed = synth::NoiseSeed;
        restartingImages += restarts >= 2;
        bool nan = false;
        for (const auto &f : expected) nan |= std::isnan(f.left) || std::isnan(f.right);
        nanImages += nan;
        for (int c = 0; c < 16; ++c) {
            const auto &f = reference->filters[c];
            explodedFilters += !(std::abs(f.poleA2) < 1e6f) && f.feedbackA > 2.0f;
            hugeIncrements += !(std::abs(reference->pitchIncrement[c]) < 0x1p31f);
            hugeInputs += !(std::abs(reference->phaseInput[c]) < 0x1p31f);
        }

        for (int block : {1, 7, 4096, kFrames}) {
            auto renderer = Start<TypeParam>(image);
            const auto frames = RenderFrames<TypeParam>(renderer.get(), kFrames, block);
            ASSERT_EQ(FirstDifferentFrame(frames, expected), -1) << "round " << round << ", block " << block;
            ASSERT_EQ(std::memcmp(renderer.get(), reference.get(), sizeof *reference), 0)
                << "round " << round << ", block " << block;
            ASSERT_EQ(synth::NoiseSeed, referenceSeed) << "round " << round << ", block " << block;
        }
    }
    EXPECT_GT(restartingImages, kImages / 3);
    EXPECT_GT(nanImages, 3);
    EXPECT_GT(explodedFilters, 3);
    EXPECT_GT(hugeIncrements, 3);
    EXPECT_GT(hugeInputs, 3);
}

}  // namespace
