// The extended voice path, note start and pitch: exact frames against a
// model in exact rational arithmetic, and the note start's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

#include "synth/codes.h"
#include "synth/channel_bits.h"
#include "synth/envelope.h"
#include "synth/extended/renderer.h"
#include "synth/float32_ops.h"
#include "synth/sse_lanes.h"
#include "tests/random_values.h"
#include "tests/extended_engine.h"
#include "tests/fpu_scope.h"

namespace {

using fixture::Event;
using namespace synth;

class ExtendedVoice : public EngineFpuTest {};

// The renderer's voice step of channels first to end - 1 as one group, with
// the sets of a run's first frame, and their envelope steps.
void RendererGroupStep(extended::SynthState *s, int first, int end, float *out) {
    SseTowardZero towardZero;
    extended::ChannelSets sets = extended::ChannelSetsOf(s);
    extended::VoiceSampleGroup(s, extended::VoiceGroupOf(GroupBits(first, end)), out, sets);
    for (int c = first; c < end; ++c) EnvelopeUpdate<LevelTiny::Yes>(s, c);
}

// Channel c stepped two ways from alike states: channel by channel (the
// reference), and as the renderer's group of one, the noise seeded alike.
// The outputs and the channel's filters must agree, and with whole set the
// whole run-time states too (their delay lines make them large).
testing::AssertionResult GroupStepsMatch(extended::SynthState *reference, extended::SynthState *s, int c,
                                         bool whole) {
    NoiseSeed = 7;
    const float expected = extended::reference::ExtendedVoiceStep(reference, c);
    float out[CHANNEL_COUNT];
    NoiseSeed = 7;
    RendererGroupStep(s, c, c + 1, out);
    if (Bits(out[c]) != Bits(expected)) return testing::AssertionFailure() << "output";
    if (std::memcmp(&s->filters[c], &reference->filters[c], sizeof s->filters[c]) != 0) {
        return testing::AssertionFailure() << "filter";
    }
    if (whole && !ext::SameRunTimeFields(*s, *reference)) return testing::AssertionFailure() << "state";
    return testing::AssertionSuccess();
}

// A song of one heard square-wave channel (0) through every stage that is
// exact in rational arithmetic: self-modulation, amplitude, velocity and
// envelope, both filter stages with resonance, tap filter set 1, drive, a
// one-frame feedback delay, pan and the master residues. The other channels
// are silent and route to bus 7, which nobody reads.
fixture::SongDescription OneSquareChannel() {
    auto song = fixture::PlainSong();
    auto &h = song.header;
    for (int c = 1; c < CHANNEL_COUNT; ++c) {
        h.initialWaveform[c] = 7;
        h.route[c] = 0x7F;
    }
    h.initialWaveform[0] = WAVE_SQUARE;
    h.mixLevel[0] = 0.75f;
    h.noteAmplitude[0] = 0.8f;
    h.amplitudeDecay[0] = 0.999f;
    h.pitchSlide[0] = 1.0001f;
    h.pan[0] = 100;
    h.attackStep[0] = 0.3f;
    h.decayStep[0] = -0.05f;
    h.sustainLevel[0] = 0.5f;
    h.sustainHold[0] = 1;
    song.streams[0] = {{0, EV_TEMPO, 255},      {0, EV_CUTOFF_A, 200},   {0, EV_CUTOFF_B, 30},
                       {0, EV_RESONANCE_A, 100}, {0, EV_RESONANCE_B, 60}, {0, EV_TAP_FILTER, 1},
                       {0, EV_DRIVE, 3},         {0, EV_DELAY_TICKS, 1},  {0, EV_DELAY_DIVIDE, 255},
                       {0, EV_DELAY_FEEDBACK, 128}, {0, EV_DELAY_MODE, 1}, {0, EV_SELF_MOD, 200},
                       {0, 45, 48},              {10, EV_END, 0}};
    return song;
}

// Expected bits from an independent model of the arithmetic (exact
// rationals, every extended result and every store rounded toward zero):
// left, right and the channel's lastOutput for the first eight frames, as
// tests/models/square_channel_frames.py prints them.
TEST_F(ExtendedVoice, FramesMatchAnExactModel) {
    const std::uint32_t expected[8][3] = {
        {0x15E39093u, 0x16305CDAu, 0x17C01FABu}, {0xB3AD48A1u, 0xB4064B7Du, 0xBDDDB02Bu},
        {0xB5846AB6u, 0xB5CD3F03u, 0xBE9A207Au}, {0xB6D59C6Au, 0xB7258C6Du, 0xBF033498u},
        {0xB7F11B54u, 0xB83ADB96u, 0xBF205C69u}, {0xB8D54269u, 0xB92546ABu, 0xBF1D058Du},
        {0xB99D1768u, 0xB9F37DE3u, 0xBF047F33u}, {0xBA482569u, 0xBA9B1CFFu, 0xBECFE862u},
    };
    auto s = ext::Start(OneSquareChannel());
    for (int i = 0; i < 8; ++i) {
        StereoFrame f;
        extended::SynthRender(s.get(), &f, 1);
        EXPECT_EQ(Bits(f.left), expected[i][0]) << "frame " << i;
        EXPECT_EQ(Bits(f.right), expected[i][1]) << "frame " << i;
        EXPECT_EQ(Bits(s->lastOutput[0]), expected[i][2]) << "frame " << i;
    }
}

// An attack step of exactly 0 starts at full level: the first frame's
// attack branch sees 1.0 and moves on to decay. Any other step starts at 0.
TEST_F(ExtendedVoice, NoteStartLevelFollowsTheAttackStep) {
    const struct {
        float attackStep;
        float levelAfterFirstFrame;
        std::int32_t stateAfterFirstFrame;
    } cases[] = {
        {0.0f, 1.0f, ENV_DECAY},
        {-0.0f, 1.0f, ENV_DECAY},
        {0.01f, 0.01f, ENV_ATTACK},
    };
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        song.header.attackStep[2] = k.attackStep;
        // A previous note left the level high: the new note still starts from 0 or 1.
        song.streams[2] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {1, 47, 64}, {1, EV_END, 0}};
        auto s = ext::Start(song);
        ext::Render(s.get(), 432);
        s->envelopeLevel[2] = 0.5f;
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->envelopeLevel[2], k.levelAfterFirstFrame) << k.attackStep;
        EXPECT_EQ(s->envelopeState[2], k.stateAfterFirstFrame) << k.attackStep;
    }
}

// Velocity: a note, note-off or volume argument of at most 64 sets a/64;
// anything larger leaves it. A note-off also releases; code 0 is a note.
TEST_F(ExtendedVoice, VolumeRuleAndNoteOff) {
    const struct {
        Event event;
        float velocity;
        std::int32_t envelopeState;
        std::uint8_t currentNote;
    } cases[] = {
        {{0, 50, 64}, 1.0f, ENV_DECAY, 50},
        {{0, 50, 65}, 0.5f, ENV_DECAY, 50},
        {{0, 0, 16}, 0.25f, ENV_DECAY, 0},
        {{0, EV_NOTE_OFF, 255}, 0.5f, ENV_RELEASE, 45},
        {{0, EV_NOTE_OFF, 16}, 0.25f, ENV_RELEASE, 45},
        {{0, EV_VOLUME, 0}, 0.0f, ENV_DECAY, 45},
        {{0, EV_VOLUME, 255}, 0.5f, ENV_DECAY, 45},
    };
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        // Full level from the first frame (decay follows at once), so a
        // release cannot reach off within the frame.
        song.header.attackStep[1] = 0.0f;
        song.streams[1] = {{0, EV_TEMPO, 255}, {0, 45, 255}, {0, EV_VOLUME, 32}, k.event, {1, EV_END, 0}};
        auto s = ext::Start(song);
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->velocity[1], k.velocity) << int(k.event.code) << " " << int(k.event.argument);
        EXPECT_EQ(s->envelopeState[1], k.envelopeState) << int(k.event.code);
        EXPECT_EQ(s->currentNote[1], k.currentNote) << int(k.event.code);
    }
}

// Pitch: note 45 is 440/44100 (toward zero to float32), an octave doubles it,
// and fine tune and detune that name the same exponent give the same pitch.
TEST_F(ExtendedVoice, PitchWithFineTuneAndDetune) {
    const struct {
        std::vector<Event> tuned;      // channel 0
        std::vector<Event> reference;  // channel 1
    } cases[] = {
        {{{0, EV_FINE_TUNE, 0}, {0, 45, 64}}, {{0, 44, 64}}},                         // -128/128: one semitone down
        {{{0, EV_DETUNE, 129}, {0, 45, 64}}, {{0, 46, 64}}},                          // 1/1 up
        {{{0, EV_DETUNE, 127}, {0, 45, 64}}, {{0, 44, 64}}},                          // 1/-1 down
        {{{0, EV_DETUNE, 130}, {0, 45, 64}}, {{0, EV_FINE_TUNE, 192}, {0, 45, 64}}},  // 1/2 = 64/128
        {{{0, EV_DETUNE, 0}, {0, 45, 64}}, {{0, EV_FINE_TUNE, 127}, {0, 45, 64}}},    // 1/-128 = -1/128
        // Retuning a sounding note: the tuning event after the note.
        {{{0, 45, 64}, {0, EV_DETUNE, 129}}, {{0, 46, 64}}},
    };
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        song.streams[0] = {{0, EV_TEMPO, 255}};
        song.streams[0].insert(song.streams[0].end(), k.tuned.begin(), k.tuned.end());
        song.streams[0].push_back({1, EV_END, 0});
        song.streams[1] = k.reference;
        song.streams[1].push_back({1, EV_END, 0});
        auto s = ext::Start(song);
        extended::SetNotePitch(s.get(), 2, 45);
        extended::SetNotePitch(s.get(), 3, 57);
        EXPECT_EQ(Bits(s->pitchIncrement[2]), 0x3C2377EEu);
        EXPECT_EQ(s->pitchIncrement[3], 2.0f * s->pitchIncrement[2]);
        ext::Render(s.get(), 1);
        EXPECT_EQ(Bits(s->pitchIncrement[0]), Bits(s->pitchIncrement[1]));
        EXPECT_NE(s->pitchIncrement[0], 0.0f);
    }
}

// Fine tune before any note computes note 255's pitch and restarts the
// resonant voice, but starts no envelope.
TEST_F(ExtendedVoice, FineTuneBeforeTheFirstNote) {
    auto song = fixture::PlainSong();
    song.streams[0] = {{0, EV_TEMPO, 255}, {0, EV_FINE_TUNE, 128}, {1, EV_END, 0}};
    song.streams[1] = {{0, EV_PITCH, 255}, {1, EV_END, 0}};
    auto s = ext::Start(song);
    ext::Render(s.get(), 1);
    EXPECT_EQ(s->currentNote[0], 255);
    EXPECT_EQ(Bits(s->pitchIncrement[0]), Bits(s->pitchIncrement[1]));
    EXPECT_EQ(s->voices[0].levelMode, 0) << "the resonant voice restarted";
    EXPECT_EQ(s->envelopeState[0], ENV_OFF);
}

// Trigger start: the increment is 44100 / (a + 1), currentNote 0, the
// envelope restarts, the velocity stays and the cut-off sound moves into
// the residues.
TEST_F(ExtendedVoice, TriggerStart) {
    const struct {
        std::uint8_t argument;
        float increment;
    } cases[] = {{0, 44100.0f}, {99, 441.0f}, {2, 14700.0f}, {255, 172.265625f}};
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        song.header.pitchSlide[4] = 1.0f;
        song.streams[4] = {{0, EV_TEMPO, 255}, {0, 57, 32}, {1, EV_TRIGGER, k.argument}, {1, EV_END, 0}};
        auto s = ext::Start(song);
        ext::Render(s.get(), 432);
        const float lastLeft = s->lastLeft[4];
        ASSERT_NE(lastLeft, 0.0f);
        s->residueLeft = 0.0f;
        s->residueRight = 0.0f;
        extended::TriggerStart(s.get(), 4, k.argument);
        EXPECT_EQ(s->residueLeft, lastLeft);
        EXPECT_EQ(s->lastLeft[4], 0.0f);
        EXPECT_EQ(s->pitchIncrement[4], k.increment) << int(k.argument);
        EXPECT_EQ(s->currentNote[4], 0);
        EXPECT_EQ(s->envelopeState[4], ENV_ATTACK);
        EXPECT_EQ(s->velocity[4], 0.5f);
        EXPECT_EQ(s->voices[4].levelMode, 0);
    }
}

// Two notes in one tick: the sound from before the tick goes into the
// residues once; the second start finds nothing left to hand over.
TEST_F(ExtendedVoice, SecondNoteOfATickAddsNothingToTheResidues) {
    auto once = fixture::PlainSong();
    once.streams[6] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {1, 50, 64}, {1, EV_END, 0}};
    auto twice = once;
    twice.streams[6] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {1, 52, 64}, {0, 50, 64}, {1, EV_END, 0}};
    auto a = ext::Start(once);
    auto b = ext::Start(twice);
    ext::Render(a.get(), 433);
    ext::Render(b.get(), 433);
    EXPECT_NE(a->residueLeft, 0.0f);
    EXPECT_EQ(Bits(a->residueLeft), Bits(b->residueLeft));
    EXPECT_EQ(Bits(a->residueRight), Bits(b->residueRight));
    EXPECT_EQ(b->currentNote[6], 50);
}

// The square's sign test: a read phase of exactly 0.5 gives +1 (0.5 - 0.5 is
// +0), just below gives -1. Seen through the amplitude stage of the first
// frame, before the filter: bus 2 and bus 1 at 1, level 1, tiny added.
TEST_F(ExtendedVoice, SquareSignAtHalfAPhase) {
    const struct {
        float phase;
        float firstFilterPole;  // poleA1 after one frame from rest, cutoffA = 255/256
    } cases[] = {{0.5f, 1.0f}, {0x1.fffffep-2f, -1.0f}};
    for (const auto &k : cases) {
        auto song = fixture::PlainSong();
        song.header.initialWaveform[0] = WAVE_SQUARE;
        song.header.attackStep[0] = 0.0f;
        song.streams[0] = {{0, EV_TEMPO, 255}, {0, 45, 64}, {1, EV_END, 0}};
        auto s = ext::Start(song);
        s->phase[0] = k.phase;
        ext::Render(s.get(), 1);
        EXPECT_EQ(s->filters[0].poleA1 > 0.0f, k.firstFilterPole > 0.0f) << k.phase;
    }
}

// The renderer's voice step gives a stage B whose cutoff is zero its poles
// plus 1e-24, without their chains, when this frame's A2 and both B poles
// are finite. On single-channel states around that case (poles of any size,
// infinite or NaN; zero cutoffs and others; infinite and NaN amplitudes and
// bus values; exploding stage A filters) it must give the one-channel x87
// step's every bit and the same run-time state, in both units. Cutoffs and
// feedbacks are what events can make: multiples of 1/256 below 1, and
// finite feedbacks from 0 up. The counts show the shortcut taken, and the
// cases beside it where the shortcut's answer would be wrong: an infinite B
// pole (the chain gives NaN, the pole plus 1e-24 would stay infinite) and
// finite B poles turned NaN by a NaN or infinite A2.
TEST_F(ExtendedVoice, StageBWithZeroCutoffMatchesTheFullChains) {
    std::mt19937 random(1407);
    const float inf = INFINITY, nan = NAN;
    const float poles[] = {0.0f, -0.0f, 1e-24f, -0x1p-149f, 1.0f, -0.5f, 0x1.fffffep127f, inf, -inf, nan};
    const float cutoffs[] = {0.0f, 0.0f, 0.0f, 1.0f / 256, 0.5f, 255.0f / 256};
    const float feedbacks[] = {0.0f, 1.5f, 255.99609375f, 1e-24f};
    const float amplitudes[] = {1.0f, 0.0f, 0x1p100f, -0x1p-140f, inf, nan};
    const float factors[] = {0.0f, 1.0f, 0.5f, 0.015625f};
    auto pick = [&random](const auto &table) { return fixture::TableOrAny(random, table); };
    auto cutoff = [&] { return fixture::EventCutoff(random, cutoffs); };
    auto feedback = [&] { return fixture::EventFeedback(random, feedbacks); };
    // Two states that stay alike: the reference's, and the renderer's. Each
    // round sets one channel up in both.
    const auto image = ext::Image(fixture::PlainSong());
    auto reference = ext::Start(image), sse = ext::Start(image);
    int shortcut = 0, infinitePole = 0, turnedNaN = 0;
    for (int round = 0; round < 30000; ++round) {
        const int c = round % 16;
        ChannelFilter f = reference->filters[c];
        f.poleA1 = pick(poles);
        f.poleA2 = pick(poles);
        f.poleB1 = pick(poles);
        f.poleB2 = pick(poles);
        f.cutoffA = cutoff();
        f.cutoffB = cutoff();
        f.feedbackA = feedback();
        f.feedbackB = feedback();
        const float amplitude = random() % 3 ? 1.0f : pick(amplitudes);
        const float velocity = factors[random() % 4], level = factors[random() % 4];
        const float phase = std::ldexp(float(int(random() % 2001) - 1000), -10);
        const float bus3 = random() % 8 ? 0.0f : pick(amplitudes);
        const auto wave = std::uint8_t(random() % WAVE_RESONANT);
        for (auto *s : {reference.get(), sse.get()}) {
            s->filters[c] = f;
            s->amplitude[c] = amplitude;
            s->velocity[c] = velocity;
            s->envelopeLevel[c] = level;
            s->phase[c] = phase;
            s->bus[3][c] = bus3;
            s->waveform[c] = wave;
            s->lastOutput[c] = 0.0f;  // a NaN left by an earlier round would modulate the phase
        }

        // The whole run-time state on every 64th round.
        ASSERT_TRUE(GroupStepsMatch(reference.get(), sse.get(), c, round % 64 == 63)) << "round " << round;

        const ChannelFilter &after = reference->filters[c];
        const bool zeroCutoff = f.cutoffB == 0.0f;
        const bool finitePoles = std::isfinite(f.poleB1) && std::isfinite(f.poleB2);
        shortcut += zeroCutoff && finitePoles && std::isfinite(after.poleA2);
        infinitePole += zeroCutoff && std::isinf(f.poleB1) && std::isnan(after.poleB1);
        turnedNaN += zeroCutoff && finitePoles && std::isnan(after.poleB1);
    }
    EXPECT_GT(shortcut, 2000);
    EXPECT_GT(infinitePole, 500);
    EXPECT_GT(turnedNaN, 1000);
}

// A channel whose bus 1 holds 1 and bus 2 holds 1 or -1 stores the
// amplitude stage's level as it is, and one whose bus 3 holds +0 and bus 4 a
// zero copies its oscillator's value as the input. Gains at 1 and -1 and
// beside them, input buses at the zeros and beside them, against levels of
// every kind (the amplitude NaN, infinite, huge or denormal) and NaN
// oscillator values (a NaN phase), against the channel-by-channel step; the counts show that the shortcuts meet those
// values. (An input of -0, which the plain input turns +0 as the sum does,
// reaches nothing: the amplitude stage adds 1e-24 to its product.)
TEST_F(ExtendedVoice, UnitGainAndPlainInputMatchTheFullStages) {
    std::mt19937 random(811);
    const float inf = INFINITY, nan = NAN;
    const float gains[] = {1.0f, 1.0f, -1.0f, 0x1.000002p0f, -0x1.fffffep-1f, -0.0f, 0.5f, inf, nan};
    const float offsets[] = {0.0f, -0.0f, 0x1p-149f, 1e-24f, 1.0f, nan};
    const float amplitudes[] = {1.0f, 0.5f, 0x1p100f, -0x1p-140f, 0x1p-149f, inf, -inf, nan};
    const float factors[] = {0.0f, 1.0f, 0.5f, 0x1p-20f};
    const float phases[] = {0.5f, -0.5f, 0.0f, -0.0f, nan};
    auto pick = [&random](const auto &table) { return fixture::TableOrAny(random, table); };
    const auto image = ext::Image(fixture::PlainSong());
    auto reference = ext::Start(image), sse = ext::Start(image);
    // Open filters from rest on every round, so that the stage's value
    // reaches the output (a NaN or infinite level would stay in the poles).
    ChannelFilter open{};
    open.cutoffA = 0.5f;
    open.cutoffB = 0.25f;
    open.feedbackA = 0.5f;
    open.feedbackB = 0.5f;
    int unit = 0, unitNegative = 0, unitNotFinite = 0, plain = 0, plainNaN = 0;
    for (int round = 0; round < 20000; ++round) {
        const int c = round % 16;
        // Half of the gains are the initial 1 (or -1 for bus 2).
        const float gain1 = random() % 2 ? 1.0f : pick(gains);
        const float gain2 = random() % 2 ? (random() % 2 ? 1.0f : -1.0f) : pick(gains);
        // And half of the input buses at their initial +0.
        const float offset = random() % 2 ? 0.0f : pick(offsets), cut = random() % 2 ? 0.0f : pick(offsets);
        const float amplitude = pick(amplitudes);
        const float velocity = factors[random() % 4], level = factors[random() % 4];
        const float phase = random() % 2 ? std::ldexp(float(int(random() % 2001) - 1000), -10) : pick(phases);
        const auto wave = std::uint8_t(random() % WAVE_RESONANT);
        for (auto *s : {reference.get(), sse.get()}) {
            s->bus[1][c] = gain1;
            s->bus[2][c] = gain2;
            s->bus[3][c] = offset;
            s->bus[4][c] = cut;
            s->amplitude[c] = amplitude;
            s->velocity[c] = velocity;
            s->envelopeLevel[c] = level;
            s->phase[c] = phase;
            s->waveform[c] = wave;
            s->filters[c] = open;
            s->lastOutput[c] = 0.0f;  // a NaN left by an earlier round would modulate the phase
        }

        ASSERT_TRUE(GroupStepsMatch(reference.get(), sse.get(), c, false)) << "round " << round;

        const bool isUnit = Bits(gain1) == Bits(1.0f) && (Bits(gain2) & 0x7FFFFFFFu) == Bits(1.0f);
        unit += isUnit;
        unitNegative += isUnit && gain2 < 0.0f;
        unitNotFinite += isUnit && !std::isfinite(amplitude) && velocity != 0.0f && level != 0.0f;
        const bool isPlain = Bits(offset) == 0 && (Bits(cut) & 0x7FFFFFFFu) == 0;
        plain += isPlain;
        plainNaN += isPlain && std::isnan(phase);
    }
    EXPECT_GT(unit, 5000);
    EXPECT_GT(unitNegative, 2000);
    EXPECT_GT(unitNotFinite, 500);
    EXPECT_GT(plain, 5000);
    EXPECT_GT(plainNaN, 100);
}

// The unit-gain and plain-input sets are taken as a run between ticks starts and
// must hold until the next event, so each leaves out every slot whose buses
// it tests a route writes: a send may change them in any frame between.
// Sends to the other buses and the mix-only route leave a slot in.
TEST_F(ExtendedVoice, StageSetsLeaveOutSlotsThatASendMayChange) {
    auto song = fixture::PlainSong();
    auto &route = song.header.route;
    route[3] = 0x85;   // bus 0 into slot 5, heard
    route[4] = 0x19;   // bus 1 into slot 9
    route[5] = 0xA6;   // bus 2 into slot 6, heard
    route[6] = 0x32;   // bus 3 into slot 2
    route[7] = 0x7F;   // bus 7 into slot 15
    route[8] = 0x2B;   // bus 2 into slot 11
    route[9] = 0xC4;   // bus 4 into slot 4, heard
    route[10] = 0x50;  // bus 5 into slot 0
    auto s = ext::Start(song);
    s->bus[2][2] = -1.0f;           // -1 is a unit gain too
    s->bus[1][12] = 0x1.000002p0f;  // beside 1
    s->bus[2][13] = -0.0f;
    s->bus[1][14] = NAN;
    s->bus[3][10] = -0.0f;  // the input takes +0 only (-0 + -0 is -0)
    s->bus[4][11] = -0.0f;  // but either zero here (|-0| is +0)
    s->bus[3][13] = 1e-24f;
    s->bus[4][14] = NAN;
    const auto all = [](std::initializer_list<int> out) {
        std::uint32_t bits = 0xFFFFu;
        for (int c : out) bits &= ~(1u << c);
        return bits;
    };
    const extended::ChannelSets sets = extended::ChannelSetsOf(s.get());
    EXPECT_EQ(sets.unitGain, all({9, 6, 11, 12, 13, 14}));
    EXPECT_EQ(sets.plainInput, all({2, 4, 10, 13, 14}));
}

// The set of channels whose stage A has settled lives through a run's
// frames. A channel that sounds between two silent spells has moved its
// poles, so it must take its stage A again when it falls silent. Stepped as
// a group of one with the run's sets kept from frame to frame: a silent
// spell long enough to settle, a few sounding frames, and silence again,
// each frame against the channel-by-channel step.
TEST_F(ExtendedVoice, SettledStageAIsSteppedAgainAfterASoundingSpell) {
    const int c = 3;
    auto song = fixture::PlainSong();
    song.header.initialWaveform[c] = WAVE_SQUARE;
    auto reference = ext::Start(song), group = ext::Start(song);
    for (auto *s : {reference.get(), group.get()}) {
        s->filters[c].cutoffA = 0.5f;
        s->filters[c].feedbackA = 0.5f;
        s->amplitude[c] = 1.0f;
        s->velocity[c] = 1.0f;
    }
    extended::ChannelSets sets = extended::ChannelSetsOf(group.get());
    const std::uint32_t bit = 1u << c;
    const extended::VoiceGroup one = extended::VoiceGroupOf(bit);
    bool settledBefore = false;
    for (int frame = 0; frame < 400; ++frame) {
        const float level = frame >= 200 && frame < 204 ? 0.5f : 0.0f;
        for (auto *s : {reference.get(), group.get()}) s->envelopeLevel[c] = level;
        NoiseSeed = 7;
        const float expected = extended::reference::ExtendedVoiceStep(reference.get(), c);
        float out[CHANNEL_COUNT];
        NoiseSeed = 7;
        {
            SseTowardZero towardZero;
            extended::VoiceSampleGroup(group.get(), one, out, sets);
            EnvelopeUpdate<LevelTiny::Yes>(group.get(), c);
        }
        ASSERT_EQ(Bits(out[c]), Bits(expected)) << "frame " << frame;
        ASSERT_EQ(std::memcmp(&group->filters[c], &reference->filters[c], sizeof group->filters[c]), 0)
            << "frame " << frame;
        if (frame == 199) settledBefore = (sets.settledA & bit) != 0;
    }
    EXPECT_TRUE(settledBefore) << "the first silent spell must settle stage A for the test to mean much";
}

// The envelopes and the advance of every channel, four lanes at a time,
// against the reference's channel by channel, over 200 frames: pitch steps
// and amplitudes at the edges of the lanes' fallback (products below 2^-78
// and NaNs) and of a step of 1, the infinities among them; the counts show
// that both the lanes and the fallback occur.
TEST_F(ExtendedVoice, AdvanceMatchesTheChannelByChannelAdvance) {
    std::mt19937 random(3030);
    const float inf = INFINITY, nan = NAN;
    const float values[] = {0x1p-30f, 0x1.fffffep-31f, 0x1.000002p-30f, 1e-24f, 0.0f, -0.0f, -0x1p-30f, 0.25f,
                            -0.25f, 0x1.fffffep127f, inf, -inf, nan, 0x1p-149f, 1.0f};
    const float steps[] = {1.0f, 1.0f, 1.0f, 0x1.000002p0f, 0x1.fffffep-1f, -1.0f, 0.0f, nan};
    auto pick = [&random](const auto &table) { return fixture::TableOrAny(random, table); };
    const auto image = ext::Image(fixture::PlainSong());
    auto reference = ext::Start(image), sse = ext::Start(image);
    int fallback = 0, lanes = 0;
    for (int round = 0; round < 300; ++round) {
        std::uint32_t slow = 0;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            const float pitch = pick(values), amplitude = pick(values);
            const float slide = pick(steps), decay = pick(steps);
            const float phase = std::ldexp(float(int(random() % 2001) - 1000), -10);
            for (auto *s : {reference.get(), sse.get()}) {
                s->pitchIncrement[c] = pitch;
                s->amplitude[c] = amplitude;
                s->latchedPitchSlide[c] = slide;
                s->latchedAmplitudeDecay[c] = decay;
                s->phase[c] = phase;
            }
            const auto unsettled = [](double p) { return std::isnan(p) || (p != 0.0 && std::abs(p) < 0x1p-78); };
            if (unsettled(double(pitch) * slide) || unsettled(double(amplitude) * decay)) slow |= 1u << (c / 4);
        }
        fallback += __builtin_popcount(slow);
        lanes += CHANNEL_COUNT / 4 - __builtin_popcount(slow);
        for (int frame = 0; frame < 200; ++frame) {
            for (int c = 0; c < CHANNEL_COUNT; ++c) {
                EnvelopeUpdate<LevelTiny::Yes>(reference.get(), c);
                extended::reference::ExtendedVoiceAdvance(reference.get(), c);
            }
            SseTowardZero towardZero;
            extended::VoicesOnToNextFrame(sse.get());
        }
        ASSERT_TRUE(ext::SameRunTimeFields(*sse, *reference)) << "round " << round;
    }
    EXPECT_GT(fallback, 300);
    EXPECT_GT(lanes, 20);
}

// The phase positions, four lanes at a time, with the lanes' fallback to the
// scalar forms: all sixteen channels as one group against the reference's
// channel-by-channel steps, on signed zeros, infinities and NaNs in each of
// the four inputs and phases at and beyond 1.
TEST_F(ExtendedVoice, ModulatedPositionsMatchTheReference) {
    std::mt19937 random(5150);
    const float inf = INFINITY, nan = NAN;
    const float selfMods[] = {0.0f, 0.0f, -0.0f, 0.5f, 0x1p-149f, nan};
    const float bus0s[] = {0.0f, 0.0f, -0.0f, 0x1p-149f, 0.25f, inf, nan};
    const float lastOutputs[] = {0.0f, -0.0f, 0.75f, -3.5f, 0x1.fffffep127f, inf, -inf, nan};
    const float phases[] = {0.0f, -0.0f, 0.5f, -0.999f, 0x1.fffffep-1f, 1.0f, -1.0f, 2.5f, 0x1p-149f, nan, inf};
    const std::uint8_t waves[] = {WAVE_SINE, WAVE_TRIANGLE, WAVE_SQUARE, WAVE_SAW_UP, WAVE_SAW_DOWN, WAVE_RESONANT};
    auto pick = [&random](const auto &table) { return table[random() % std::size(table)]; };
    const auto image = ext::Image(fixture::PlainSong());
    auto reference = ext::Start(image), sse = ext::Start(image);
    int negativeZeroPhase = 0, notFinite = 0, finite = 0;
    for (int round = 0; round < 3000; ++round) {
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            const float selfMod = pick(selfMods), bus0 = pick(bus0s), lastOutput = pick(lastOutputs);
            const float phase = pick(phases);
            const std::uint8_t wave = pick(waves);
            for (auto *s : {reference.get(), sse.get()}) {
                s->selfMod[c] = selfMod;
                s->bus[0][c] = bus0;
                s->lastOutput[c] = lastOutput;
                s->phase[c] = phase;
                s->waveform[c] = wave;
                s->amplitude[c] = s->velocity[c] = s->envelopeLevel[c] = 1.0f;
                s->filters[c] = ChannelFilter{};  // open, so that the sample reaches the output
                s->filters[c].cutoffA = 0.5f;
                s->filters[c].cutoffB = 0.25f;
            }
            const float pm = float(double(lastOutput) * selfMod + bus0);
            negativeZeroPhase += Bits(phase) == 0x80000000u;
            if (std::isfinite(pm) && std::isfinite(phase)) {
                ++finite;
            } else {
                ++notFinite;
            }
        }
        float expected[CHANNEL_COUNT], out[CHANNEL_COUNT];
        NoiseSeed = 7;
        for (int c = 0; c < CHANNEL_COUNT; ++c) expected[c] = extended::reference::ExtendedVoiceStep(reference.get(), c);
        NoiseSeed = 7;
        RendererGroupStep(sse.get(), 0, CHANNEL_COUNT, out);
        ASSERT_EQ(std::memcmp(expected, out, sizeof out), 0) << "round " << round;
        ASSERT_TRUE(ext::SameRunTimeFields(*sse, *reference)) << "round " << round;
    }
    EXPECT_GT(negativeZeroPhase, 2000);
    EXPECT_GT(notFinite, 10000);
    EXPECT_GT(finite, 10000);
}

// The reference engines' envelope step, one channel at a time, against the
// renderers' four-lane form, on levels at the edges of [0, 1] and steps and
// sustain levels of any kind: each must give the other's level and state,
// with the extended 1e-24 and without it (where four channels that rest are
// passed over).
TEST_F(ExtendedVoice, EnvelopeStepOneAtATimeMatchesTheLanes) {
    std::mt19937 random(6061);
    const float inf = INFINITY, nan = NAN;
    const float levels[] = {0.0f, -0.0f, 1.0f, 0x1.fffffep-1f, 0.5f, 0x1p-149f, 1e-24f};
    const float steps[] = {0.25f, -0.25f, 2.0f, -2.0f, 1e-24f, -1e-24f, -0.0f, inf, -inf, nan};
    const float sustains[] = {0.5f, 0.0f, -0.0f, 1.0f, 2.0f, -1.0f, nan};
    const std::int32_t states[] = {ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE, ENV_OFF};
    auto pick = [&random](const auto &table) { return fixture::TableOrAny(random, table); };
    auto scalar = ext::Start(fixture::PlainSong()), lanes = ext::Start(fixture::PlainSong());
    int atAnEdge = 0;
    for (int round = 0; round < 20000; ++round) {
        const bool tiny = round % 2 == 0;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            const float level = levels[random() % std::size(levels)];
            const std::int32_t state = states[random() % std::size(states)];
            const float attack = pick(steps), decay = pick(steps), release = pick(steps), sustain = pick(sustains);
            const std::uint8_t hold = std::uint8_t(random() % 2);
            for (auto *s : {scalar.get(), lanes.get()}) {
                s->envelopeLevel[c] = level;
                s->envelopeState[c] = state;
                s->image.header.attackStep[c] = attack;
                s->image.header.decayStep[c] = decay;
                s->image.header.releaseStep[c] = release;
                s->image.header.sustainLevel[c] = sustain;
                s->image.header.sustainHold[c] = hold;
            }
        }
        SseTowardZero towardZero;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            if (tiny) {
                EnvelopeUpdate<LevelTiny::Yes>(scalar.get(), c);
            } else {
                EnvelopeUpdate<LevelTiny::No>(scalar.get(), c);
            }
        }
        if (tiny) {
            lanes::EnvelopeStepAll<true, CHANNEL_COUNT>(lanes.get());
        } else {
            lanes::EnvelopeStepAll<false, CHANNEL_COUNT>(lanes.get());
        }
        ASSERT_EQ(std::memcmp(scalar->envelopeLevel, lanes->envelopeLevel, sizeof scalar->envelopeLevel), 0)
            << "round " << round;
        ASSERT_EQ(std::memcmp(scalar->envelopeState, lanes->envelopeState, sizeof scalar->envelopeState), 0)
            << "round " << round;
        for (float level : scalar->envelopeLevel) atAnEdge += level == 0.0f || level == 1.0f;
    }
    EXPECT_GT(atAnEdge, 50000);
}

}  // namespace
