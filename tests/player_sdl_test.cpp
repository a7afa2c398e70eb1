// Our SDL layer's queue under callbacks that do not divide the buffers. The
// layer's own source is compiled into this test, so that its device callback
// and queue record, private to the file, can be called and seen. The device
// is opened on SDL's dummy driver and paused at once, so SDL never calls the
// callback itself: each test calls it with lengths of its own choosing.
#include "player/sdl/wave_out_sdl.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace player;

constexpr std::uint32_t kFrameBytes = 8;  // left and right float32
const WaveFormat kFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * kFrameBytes, kFrameBytes, 32, 0};

// The one device of the process, opened once and paused.
WaveOutHandle PausedDevice() {
    static const WaveOutHandle handle = [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        WaveOutHandle h = nullptr;
        if (WaveOutOpen(&h, &kFormat) == WAVE_OK) SDL_PauseAudioDevice(Out.device, 1);
        return h;
    }();
    return handle;
}

// A buffer of frames whose every float is distinct from those of every other
// buffer: buffer b holds b * 1000 + 1, b * 1000 + 2, and so on.
struct Buffer {
    std::vector<float> samples;
    WaveHeader header = {};

    Buffer(int number, int frames) : samples(std::size_t(frames) * 2) {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(number * 1000 + int(i) + 1);
        header.lpData = reinterpret_cast<char *>(samples.data());
        header.dwBufferLength = std::uint32_t(frames) * kFrameBytes;
    }
    const std::uint8_t *Bytes() const { return reinterpret_cast<const std::uint8_t *>(samples.data()); }
};

class SdlQueue : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = PausedDevice();
        ASSERT_NE(device_, nullptr) << "SDL's dummy driver did not open";
        EmptyQueue();
    }

    // Forgets headers that an earlier case left queued (and has destroyed).
    static void EmptyQueue() {
        Out.head = Out.tail = nullptr;
        Out.headOffset = 0;
    }

    void Write(Buffer *b) {
        ASSERT_EQ(WaveOutPrepareHeader(device_, &b->header, sizeof(WaveHeader)), WAVE_OK);
        ASSERT_EQ(WaveOutWrite(device_, &b->header, sizeof(WaveHeader)), WAVE_OK);
    }

    // One device callback of the given number of frames, into a stream that
    // holds no zero bytes before it; the frame behind it must stay untouched.
    static std::vector<std::uint8_t> Callback(int frames) {
        const std::size_t length = std::size_t(frames) * kFrameBytes;
        std::vector<std::uint8_t> stream(length + kFrameBytes, 0xA5);
        SdlPlay(nullptr, stream.data(), int(length));
        EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + std::ptrdiff_t(length), stream.end()),
                  std::vector<std::uint8_t>(kFrameBytes, 0xA5))
            << "written past the callback's length";
        stream.resize(length);
        return stream;
    }

    WaveOutHandle device_ = nullptr;
};

// The device's output as the queue promises it: the written buffers' bytes
// in the order they were written, then zero bytes (0.0f, silence); a header
// is done exactly when its last byte has been played.
TEST_F(SdlQueue, CallbacksCrossHeadersAndRunDry) {
    const struct {
        const char *name;
        std::vector<int> bufferFrames;
        std::vector<int> writeOrder;
        std::vector<int> callbackFrames;
    } cases[] = {
        {"each callback crosses into the next header", {5, 3, 8}, {0, 1, 2}, {3, 3, 3, 3, 3, 1}},
        {"one callback spans whole headers", {2, 3, 1, 4}, {0, 1, 2, 3}, {7, 3}},
        {"played in the order written", {4, 4, 4}, {2, 0, 1}, {5, 5, 2}},
        {"runs dry in the middle of a callback", {5, 3}, {0, 1}, {6, 6, 4}},
        {"runs dry at once", {1}, {0}, {3, 2}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EmptyQueue();
        std::vector<Buffer> buffers;
        for (std::size_t b = 0; b < k.bufferFrames.size(); ++b) buffers.emplace_back(int(b), k.bufferFrames[b]);
        std::vector<std::uint8_t> expected;  // everything queued, in order
        std::vector<std::size_t> ends;       // where each written header's bytes end in it
        for (int b : k.writeOrder) {
            Write(&buffers[std::size_t(b)]);
            const Buffer &buffer = buffers[std::size_t(b)];
            expected.insert(expected.end(), buffer.Bytes(), buffer.Bytes() + buffer.header.dwBufferLength);
            ends.push_back(expected.size());
        }
        std::size_t played = 0;
        for (std::size_t call = 0; call < k.callbackFrames.size(); ++call) {
            const auto stream = Callback(k.callbackFrames[call]);
            for (std::size_t i = 0; i < stream.size(); ++i, ++played) {
                const std::uint8_t want = played < expected.size() ? expected[played] : 0;
                ASSERT_EQ(stream[i], want) << "callback " << call << ", byte " << i;
            }
            for (std::size_t w = 0; w < k.writeOrder.size(); ++w) {
                const std::uint32_t flags = HeaderFlags(&buffers[std::size_t(k.writeOrder[w])].header);
                const bool done = ends[w] <= played;
                EXPECT_EQ(flags, HEADER_PREPARED | (done ? HEADER_DONE : HEADER_QUEUED))
                    << "callback " << call << ", header written " << w;
            }
        }
    }
}

// After running dry the queue takes buffers again: one written then plays
// from its first byte at the start of the next callback, and a done header
// is the player's to unprepare, prepare and write once more, as the ring
// does, while a queued one is still the device's.
TEST_F(SdlQueue, PlaysAgainAfterRunningDry) {
    Buffer a(1, 3);
    Buffer b(2, 2);
    Write(&a);
    Callback(5);
    ASSERT_EQ(HeaderFlags(&a.header), HEADER_PREPARED | HEADER_DONE);

    Write(&b);
    EXPECT_EQ(WaveOutUnprepareHeader(device_, &b.header, sizeof(WaveHeader)), WAVE_STILL_PLAYING);
    ASSERT_EQ(WaveOutUnprepareHeader(device_, &a.header, sizeof(WaveHeader)), WAVE_OK);
    EXPECT_EQ(HeaderFlags(&a.header), HEADER_DONE);
    Write(&a);
    const auto stream = Callback(6);
    std::vector<std::uint8_t> expected(b.Bytes(), b.Bytes() + b.header.dwBufferLength);
    expected.insert(expected.end(), a.Bytes(), a.Bytes() + a.header.dwBufferLength);
    expected.resize(stream.size(), 0);
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(HeaderFlags(&a.header), HEADER_PREPARED | HEADER_DONE);
    EXPECT_EQ(HeaderFlags(&b.header), HEADER_PREPARED | HEADER_DONE);
}

}  // namespace
