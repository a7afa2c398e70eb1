// Our SDL layer's queue under callbacks that do not divide the buffers. The
// layer's own source is compiled into this test, so that its device callback
// and queue record, private to the file, can be called and seen. The device
// is opened on SDL's dummy driver and paused at once, so SDL never calls the
// callback itself: each test calls it with lengths of its own choosing.
#include "player/sdl/wave_out_sdl.cpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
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

    // Forgets headers that an earlier case left queued (and has destroyed),
    // with the device's sound begun, or about to begin.
    static void EmptyQueue(bool started = true) {
        Out.head = Out.tail = nullptr;
        Out.headOffset = 0;
        Out.queuedBytes = 0;
        Out.startCallbacks = started ? START_CALLBACKS : 0;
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

// Writes the given buffers one at a time, each only once a callback waits
// for more, as a one-buffer-per-poll player does at start; gives up on a
// buffer when no callback waits for it within `patience` ms.
class WaitingWriter {
public:
    WaitingWriter(WaveOutHandle device, std::vector<Buffer *> buffers, Uint32 patience)
        : thread_([=, this] {
              for (Buffer *b : buffers) {
                  if (!AwaitWaitingCallback(patience)) return;
                  ASSERT_EQ(WaveOutPrepareHeader(device, &b->header, sizeof(WaveHeader)), WAVE_OK);
                  ASSERT_EQ(WaveOutWrite(device, &b->header, sizeof(WaveHeader)), WAVE_OK);
                  ++written_;
              }
          }) {}
    ~WaitingWriter() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    int Written() const { return written_; }

private:
    // A callback waits with the lock released; it sets `waiting` first, and
    // a write clears nothing, so each buffer is written into one wait.
    static bool AwaitWaitingCallback(Uint32 patience) {
        for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < patience;) {
            SDL_LockMutex(Out.lock);
            const bool waiting = Out.waiting;
            SDL_UnlockMutex(Out.lock);
            if (waiting) return true;
            SDL_Delay(1);
        }
        return false;
    }

    std::atomic<int> written_{0};
    std::thread thread_;
};

// The first callback after the start hands out the first frames queued, not
// silence, even when less than its length is queued yet: the start callbacks
// wait for the player to queue the rest, and the ring's buffers come out in
// the order written, each done once played. Here as tune1 starts: buffer 0
// queued before the first callback, each later one only once a callback
// waits for it.
TEST_F(SdlQueue, StartCallbacksWaitForTheRestOfTheirLength) {
    EmptyQueue(false);
    Buffer ring[] = {Buffer(0, 2), Buffer(1, 2), Buffer(2, 2), Buffer(3, 2)};
    Write(&ring[0]);
    WaitingWriter writer(device_, {&ring[1], &ring[2], &ring[3]}, 2000);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto stream = Callback(4);
        const Buffer &first = ring[2 * call];
        const Buffer &second = ring[2 * call + 1];
        std::vector<std::uint8_t> expected(first.Bytes(), first.Bytes() + first.header.dwBufferLength);
        expected.insert(expected.end(), second.Bytes(), second.Bytes() + second.header.dwBufferLength);
        EXPECT_EQ(stream, expected);
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(HeaderFlags(&ring[b].header), HEADER_PREPARED | (b <= 2 * call + 1 ? HEADER_DONE : HEADER_QUEUED))
                << "buffer " << b;
        }
    }
    writer.Join();
    EXPECT_EQ(writer.Written(), 3);
}

// A start callback whose player does not queue its length in time plays
// what there is after START_WAIT_MILLISECONDS, then silence, so a player
// that never queues that much is still heard; after START_CALLBACKS
// callbacks none waits any more.
TEST_F(SdlQueue, StartCallbacksWaitOnlySoLong) {
    EmptyQueue(false);
    std::vector<Buffer> buffers;
    for (int b = 0; b < START_CALLBACKS + 1; ++b) buffers.emplace_back(b, 1);
    for (int call = 0; call < START_CALLBACKS; ++call) {
        SCOPED_TRACE(call);
        Write(&buffers[std::size_t(call)]);
        const Uint32 start = SDL_GetTicks();
        const auto stream = Callback(4);
        EXPECT_GE(SDL_GetTicks() - start, START_WAIT_MILLISECONDS) << "did not wait";
        Buffer &b = buffers[std::size_t(call)];
        std::vector<std::uint8_t> expected(b.Bytes(), b.Bytes() + b.header.dwBufferLength);
        expected.resize(stream.size(), 0);
        EXPECT_EQ(stream, expected);
        EXPECT_EQ(HeaderFlags(&b.header), HEADER_PREPARED | HEADER_DONE);
    }
    // Begun: a writer that answers any wait at once is never asked.
    Buffer late(9, 1);
    WaitingWriter writer(device_, {&late}, 500);
    Write(&buffers.back());
    const auto stream = Callback(4);
    writer.Join();
    EXPECT_EQ(writer.Written(), 0) << "a callback after the start ones waited";
    std::vector<std::uint8_t> expected(buffers.back().Bytes(), buffers.back().Bytes() + kFrameBytes);
    expected.resize(stream.size(), 0);
    EXPECT_EQ(stream, expected);
}

// Runs WaveOutWaitForDone(header, 1 ms) on a thread of its own and tells
// whether it has returned after `milliseconds`. A wait that never returns is
// left behind (detached) to fail the test rather than hang it.
class Waiter {
public:
    explicit Waiter(WaveHeader *header) : back_(std::make_shared<std::atomic<bool>>(false)) {
        std::thread([header, back = back_] {
            WaveOutWaitForDone(header, 1);
            *back = true;
        }).detach();
    }
    bool BackAfter(Uint32 milliseconds) const {
        for (Uint32 waited = 0; waited < milliseconds && !*back_; waited += 5) SDL_Delay(5);
        return *back_;
    }

private:
    std::shared_ptr<std::atomic<bool>> back_;
};

// A player waiting for a queued header outsleeps its poll interval (1 ms
// here) and wakes when the callback hands that header back, not another;
// earlier callbacks' posts do not wake it for good either. A header back
// already, or one the device does not hold, lets it go at once.
TEST_F(SdlQueue, AWaitEndsWhenTheCallbackHandsItsHeaderBack) {
    Buffer a(1, 2);
    Buffer b(2, 2);
    Write(&a);
    Write(&b);
    Callback(1);  // posts nothing: no header is back yet
    const Waiter waiter(&b.header);
    EXPECT_FALSE(waiter.BackAfter(100)) << "returned while the device still held both headers";
    Callback(2);  // a is back, b half played
    EXPECT_FALSE(waiter.BackAfter(100)) << "returned when another header came back";
    Callback(2);  // b is back
    EXPECT_TRUE(waiter.BackAfter(2000)) << "still waiting for a header that is back";

    EXPECT_TRUE(Waiter(&b.header).BackAfter(2000)) << "waits for a header that is back already";
    Buffer never(3, 1);  // never written: neither queued nor done
    EXPECT_TRUE(Waiter(&never.header).BackAfter(2000)) << "waits for a header the device does not hold";
}

}  // namespace
