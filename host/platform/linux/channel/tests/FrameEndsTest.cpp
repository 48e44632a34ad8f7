/*
 * Drives both ends of the channel over real socket pairs against a plain peer. The parameterised
 * tests treat the page's stream and the host's line alike through End, and the later ones cover
 * what only one of them does. A stream advances only while the test iterates the main loop or
 * waits in read_until(), whereas a line works on its own thread, so what its handler stores is
 * guarded by a mutex. Peer frames its bytes with the same append_frame and take_frames as the code
 * under test.
 */
#include "host/platform/linux/channel/FrameLine.h"
#include "host/platform/linux/channel/FrameStream.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varnholt::platform {
namespace {

using namespace std::chrono_literals;
using page_channel::Frames;

// The far end of the socket under test, read and written plainly.
struct Peer {
    Peer()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        ours = Descriptor(fds[0]);
        fd = fds[1];
    }
    ~Peer() { leave(); }
    // The exchange leaves -1 behind, so the destructor does nothing after an explicit leave().
    void leave()
    {
        if (fd >= 0)
            close(std::exchange(fd, -1));
    }

    // The descriptor is non-blocking and a write may take only part, so each round waits for room
    // first. A failed ASSERT returns from this function only; the calling test goes on.
    void write_all(const std::string& bytes) const
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            pollfd room { fd, POLLOUT, 0 };
            ASSERT_EQ(poll(&room, 1, 5000), 1);
            const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(wrote, 0);
            at += static_cast<std::size_t>(wrote);
        }
    }
    void call(std::uint32_t number, std::string_view text) const
    {
        std::string bytes;
        page_channel::append_frame(bytes, number, text);
        write_all(bytes);
    }
    // Reads until `count` frames have come or the end under test has ended;
    // nothing when neither happens within five seconds.
    std::optional<Frames> read(std::size_t count, bool* ended = nullptr)
    {
        // May return more than `count` frames when one chunk completes several, and fewer when the
        // other end closes. Bytes of an unfinished frame stay in `received` for the next call.
        Frames frames;
        while (frames.size() < count) {
            pollfd readable { fd, POLLIN, 0 };
            if (poll(&readable, 1, 5000) != 1)
                return std::nullopt;
            char chunk[64 * 1024];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            // A failed read counts as the end too, since poll has just reported the descriptor
            // ready.
            if (got <= 0) {
                if (ended)
                    *ended = true;
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
            // SIZE_MAX lifts the bound: no 32-bit length exceeds it, so take_frames cannot refuse
            // a frame here.
            EXPECT_TRUE(page_channel::take_frames(received, SIZE_MAX, frames));
        }
        return frames;
    }

    Descriptor ours; // handed to the end under test
    int fd = -1;
    std::string received;
};

// Either end over the same socket, driven alike: what it has received, and
// its reply to a frame it received.
class End {
public:
    virtual ~End() = default;
    virtual bool open() const = 0;
    virtual bool reply(std::uint32_t number, std::string_view text) = 0;
    // Serves the end until `done` holds; false after five seconds.
    virtual bool serve_until(const std::function<bool()>& done) = 0;

    // Returns a copy made under the lock, so a test can compare it while the line's thread goes on
    // receiving.
    Frames received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

protected:
    mutable std::mutex m_mutex;
    Frames m_received;
};

// The page's end, served by the test thread's main loop.
class StreamEnd final : public End {
public:
    // The frame handler takes no lock: it runs inside the loop iterations of serve_until(), on the
    // same thread that reads m_received.
    StreamEnd(Descriptor socket, std::size_t max_frame_bytes)
        : m_stream(
            std::move(socket), max_frame_bytes,
            [this](std::uint32_t number, std::string text) { m_received.emplace_back(number, std::move(text)); },
            [this] { ++closed; })
    {
    }
    bool open() const override { return m_stream.open(); }
    bool reply(std::uint32_t number, std::string_view text) override { return m_stream.send(number, text); }
    bool serve_until(const std::function<bool()>& done) override
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Does not block when nothing is ready, so `done` and the deadline are checked on
            // every turn.
            g_main_context_iteration(nullptr, FALSE);
        }
        return true;
    }

    // Declared before m_stream, so it is set before the stream exists and outlives it, as the
    // closing handler needs.
    int closed = 0;

private:
    FrameStream m_stream;
};

// The host's end, served by a thread of its own.
class LineEnd final : public End {
public:
    // SIZE_MAX leaves the unread answers unbounded, so the large replies of the shared tests
    // cannot end the line.
    LineEnd(Descriptor socket, std::size_t max_frame_bytes)
        : m_line(FrameLine::start(
            std::move(socket), max_frame_bytes, SIZE_MAX, [this](std::string text, FrameLine::Reply reply) {
                std::lock_guard lock(m_mutex);
                // The handler is given no number, so a frame's position stands in for it: the size
                // before the append, 0 for the first. The shared tests number their calls from 0
                // for this to match.
                m_replies.emplace(static_cast<std::uint32_t>(m_received.size()), std::move(reply));
                m_received.emplace_back(static_cast<std::uint32_t>(m_received.size()), std::move(text));
            }))
    {
        EXPECT_TRUE(m_line);
    }
    bool open() const override { return m_line->open(); }
    // `number` counts the frames received, in order.
    bool reply(std::uint32_t number, std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        // at() throws when no frame has been received under that number, so a test must wait for
        // the call before replying.
        return m_replies.at(number).send(text);
    }
    // The line's own thread does the work; the test only has to watch the condition.
    bool serve_until(const std::function<bool()>& done) override { return testing::poll_until(done, 5s); }

private:
    // Declared before m_line so that the line is destroyed first, while the map its handler fills
    // still exists.
    std::map<std::uint32_t, FrameLine::Reply> m_replies;
    std::unique_ptr<FrameLine> m_line;
};

enum class Kind { stream, line };

// Moves the descriptor out of `peer`, so each Peer serves for one end.
std::unique_ptr<End> make_end(Kind kind, Peer& peer, std::size_t max_frame_bytes)
{
    if (kind == Kind::stream)
        return std::make_unique<StreamEnd>(std::move(peer.ours), max_frame_bytes);
    return std::make_unique<LineEnd>(std::move(peer.ours), max_frame_bytes);
}

// GoogleTest finds this by its name and signature and uses it to print the parameter in failure
// messages.
void PrintTo(Kind kind, std::ostream* out)
{
    *out << (kind == Kind::stream ? "the page's stream" : "the host's line");
}

class FrameEndsTest : public ::testing::TestWithParam<Kind> { };

TEST_P(FrameEndsTest, FramesGoBothWaysWholeWhateverTheirSizeAndHowTheyArrive)
{
    Peer peer;
    const auto end = make_end(GetParam(), peer, 64 * 1024 * 1024);
    // A frame split into single bytes, an empty one and one far larger than
    // the socket's buffers.
    std::string bytes;
    // Eight bytes of header and five of text make 13 separate writes.
    page_channel::append_frame(bytes, 0, "hello");
    for (char byte : bytes) {
        peer.write_all(std::string(1, byte));
        bool once = false;
        // The exchange yields false once and then true, so a stream gets exactly one loop turn per
        // byte and has to keep partial headers and partial text between reads.
        end->serve_until([&] { return std::exchange(once, true); });
    }
    peer.call(1, "");
    const std::string large(5 * 1024 * 1024, 'c');
    // Written from a second thread because 5 MiB does not fit the socket's buffers: written here,
    // it would wait for room that only serving the end can make.
    std::thread caller([&] { peer.call(2, large); });
    const bool all_came = end->serve_until([&] { return end->received().size() == 3; });
    // Joined before the assertion, because returning from the test with a joinable thread would
    // terminate the program.
    caller.join();
    ASSERT_TRUE(all_came);
    EXPECT_EQ(end->received(), (Frames { { 0, "hello" }, { 1, "" }, { 2, large } }));

    // Replies far beyond what the socket takes at once wait their turn and
    // arrive whole, in order.
    const std::string larger(8 * 1024 * 1024, 'r');
    // Answered in the reverse order of the calls, so the check below shows that replies leave in
    // the order they were queued, not by number. The two short ones have to wait behind 8 MiB.
    EXPECT_TRUE(end->reply(2, larger));
    EXPECT_TRUE(end->reply(1, ""));
    EXPECT_TRUE(end->reply(0, "after"));
    std::optional<Frames> replies;
    std::atomic<bool> read = false;
    // The peer reads on its own thread while this one serves the end, since a stream sends the
    // rest of its queue only from the loop.
    std::thread reader([&] {
        replies = peer.read(3);
        read = true;
    });
    EXPECT_TRUE(end->serve_until([&] { return read.load(); }));
    reader.join();
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies, (Frames { { 2, larger }, { 1, "" }, { 0, "after" } }));
}

TEST_P(FrameEndsTest, AFrameOverTheBoundOrAPeerThatLeavesEndsItForGood)
{
    for (const bool oversized : { true, false }) {
        Peer peer;
        const auto end = make_end(GetParam(), peer, 1024);
        peer.call(0, "ok");
        // 1025 bytes is one over the bound. Both frames may then arrive in a single read, and the
        // first must still be delivered. In the other case "ok" is awaited before the peer leaves.
        if (oversized)
            peer.call(1, std::string(1025, 'x'));
        else
            EXPECT_TRUE(end->serve_until([&] { return end->received().size() == 1; }));
        if (!oversized)
            peer.leave();
        ASSERT_TRUE(end->serve_until([&] { return !end->open(); })) << oversized;
        EXPECT_EQ(end->received(), (Frames { { 0, "ok" } })) << oversized;
        // An answer still to come has nowhere to go.
        EXPECT_FALSE(end->reply(0, "late")) << oversized;
        // The peer is still there in this case, so it can check that the socket was really closed
        // to it and that the late reply never went out.
        if (oversized) {
            bool ended = false;
            const auto rest = peer.read(1, &ended);
            ASSERT_TRUE(rest);
            EXPECT_TRUE(ended);
            EXPECT_TRUE(rest->empty());
        }
        // Only the page's end counts its closings. The extra loop turns give a leftover source the
        // chance to run the handler a second time.
        if (auto* stream = dynamic_cast<StreamEnd*>(end.get())) {
            for (int i = 0; i < 10; ++i)
                g_main_context_iteration(nullptr, FALSE);
            EXPECT_EQ(stream->closed, 1) << oversized;
        }
    }
}

// Test names allow only letters, digits and underscores, so the wording of PrintTo cannot serve
// here.
INSTANTIATE_TEST_SUITE_P(BothEnds, FrameEndsTest, ::testing::Values(Kind::stream, Kind::line),
    [](const auto& kind) { return kind.param == Kind::stream ? "PageStream" : "HostLine"; });

// The host's end alone: replies from many threads, the bound on what the
// page leaves unread, and destroying the line.

TEST(FrameLineTest, RepliesFromManyThreadsAtOnceEachArriveWholeUnderTheirCallsNumber)
{
    Peer peer;
    std::mutex mutex;
    std::vector<FrameLine::Reply> replies;
    // The bound on unread answers is out of reach: 8 threads each send 4 answers of 300 KiB, about
    // 9.4 MiB in all, and the rest are tiny.
    auto line = FrameLine::start(std::move(peer.ours), 1024, 64 * 1024 * 1024, [&](std::string, FrameLine::Reply r) {
        std::lock_guard lock(mutex);
        replies.push_back(std::move(r));
    });
    ASSERT_TRUE(line);
    for (std::uint32_t number : { 1, 2, 3 })
        peer.call(number, "call");
    // Once all three calls are in, the handler no longer runs and `replies` stays unchanged, so
    // the writers below read it without the mutex.
    ASSERT_TRUE(testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return replies.size() == 3;
    }));
    // Several larger than the socket takes at a time, so that some wait
    // behind others.
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread 0 goes through replies 0, 1, 2, 0 and thread 1 through 1, 2, 0, 1, so
                // each reply is used by several threads at once.
                const auto& reply = replies[static_cast<std::size_t>((t + i) % 3)];
                // Every tenth answer, starting with the first, is 300 KiB; the others are 101 to
                // 139 bytes, so short ones get queued among long ones.
                const std::size_t size = i % 10 == 0 ? 300 * 1024 : 100 + i;
                EXPECT_TRUE(reply.send(std::string(size, static_cast<char>('a' + t))));
            }
        });
    // Reads all 320 answers while the writers are still sending, and leaves the assertions until
    // they have been joined.
    const auto answers = peer.read(kThreads * kEach);
    for (auto& writer : writers)
        writer.join();
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<char, int> per_thread;
    for (const auto& [number, text] : *answers) {
        EXPECT_TRUE(number >= 1 && number <= 3) << number;
        ASSERT_FALSE(text.empty());
        // Each thread writes a single letter of its own, so a frame mixed from two answers would
        // show a foreign letter.
        EXPECT_EQ(text, std::string(text.size(), text[0]));
        ++per_thread[text[0]];
    }
    // Forty per letter: no thread's answer was lost or delivered twice.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(per_thread[static_cast<char>('a' + t)], kEach);
}

TEST(FrameLineTest, APeerThatLeavesTooMuchUnreadOrDestroyingTheLineEndsIt)
{
    // The first round overfills the line, the second destroys it; in both the reply object
    // outlives the line's end and must then refuse to send.
    for (const bool destroyed : { false, true }) {
        Peer peer;
        std::optional<FrameLine::Reply> reply;
        std::mutex mutex;
        // Calls are bounded at 1 KiB and unread answers at 1 MiB.
        auto line = FrameLine::start(std::move(peer.ours), 1024, 1024 * 1024, [&](std::string, FrameLine::Reply r) {
            std::lock_guard lock(mutex);
            reply.emplace(std::move(r));
        });
        ASSERT_TRUE(line);
        peer.call(0, "call");
        ASSERT_TRUE(testing::poll_until([&] {
            std::lock_guard lock(mutex);
            return reply.has_value();
        }));
        if (destroyed) {
            line.reset();
            EXPECT_FALSE(reply->send("late"));
            bool ended = false;
            // The read succeeds with no frames: the end of the socket arrives, and nothing of the
            // late answer.
            ASSERT_TRUE(peer.read(1, &ended));
            EXPECT_TRUE(ended);
            continue;
        }
        // One frame larger than the bound still goes out.
        EXPECT_TRUE(reply->send(std::string(2 * 1024 * 1024, 'a')));
        // The peer reads nothing: the socket's buffer and the bound fill up,
        // and the line ends instead of holding more.
        const std::string frame(256 * 1024, 'b');
        int sent = 0;
        // Stops at the first refused frame. The count of 64, which is 16 MiB, only ends the loop
        // should the bound never take effect.
        while (sent < 64 && reply->send(frame))
            ++sent;
        EXPECT_LT(sent, 64);
        EXPECT_FALSE(line->open());
        EXPECT_FALSE(reply->send("x"));
    }
}

// The page's end alone: its wait for an answer, outside the main loop.

TEST(FrameStreamTest, ReadingUntilAnsweredHandsOnWhatArrivesWithoutTheLoop)
{
    Peer peer;
    std::vector<std::uint32_t> got;
    // The closing handler is left empty, which end() allows for.
    FrameStream reader(
        std::move(peer.ours), 1024, [&](std::uint32_t n, std::string) { got.push_back(n); }, nullptr);
    // Looks at the last frame only, so frame 1 on its own does not end the wait.
    const auto answered = [&] { return !got.empty() && got.back() == 2; };

    // Nothing comes: the wait ends at its limit, and what comes later takes the loop.
    EXPECT_FALSE(reader.read_until(answered, 5ms));
    EXPECT_TRUE(got.empty());

    // Another call's answer first, then the awaited one, in two writes.
    std::string first;
    page_channel::append_frame(first, 1, "a");
    std::string second;
    page_channel::append_frame(second, 2, "b");
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        // Sends the 9 bytes of the first frame and 3 of the second's header, so the wait has to
        // hand on frame 1 and then keep a partial header until the rest comes.
        peer.write_all(first + second.substr(0, 3));
        std::this_thread::sleep_for(5ms);
        peer.write_all(second.substr(3));
    });
    EXPECT_TRUE(reader.read_until(answered, 10s));
    writer.join();
    EXPECT_EQ(got, (std::vector<std::uint32_t> { 1, 2 }));

    // The waits must leave the stream's own watch working: this frame is delivered by the main
    // loop.
    peer.call(3, "c");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(got.size(), 3u);
}

TEST(FrameStreamTest, APeerThatLeavesEndsTheStreamOnceWhetherItsLoopOrAWaitForAnAnswerSeesIt)
{
    // Whether or not the stream's own closing handler destroys it.
    for (const bool waiting : { true, false }) {
        for (const bool destroyed : { false, true }) {
            Peer peer;
            int closed = 0;
            std::unique_ptr<FrameStream> reader;
            // No frame is ever sent here, so the frame handler can be empty. The closing handler
            // may reset `reader` from inside the stream's own call, which is the case under test.
            reader = std::make_unique<FrameStream>(std::move(peer.ours), 1024, nullptr, [&] {
                ++closed;
                if (destroyed)
                    reader.reset();
            });
            // The delay lets the wait or the loop begin before the peer goes.
            std::thread leaving([&] {
                std::this_thread::sleep_for(20ms);
                peer.leave();
            });
            const auto started = std::chrono::steady_clock::now();
            if (waiting) {
                // The condition never holds, so only the peer's leaving can end this wait early.
                // When the handler has destroyed the stream, read_until() must return without
                // touching it again.
                EXPECT_FALSE(reader->read_until([] { return false; }, 10s)) << destroyed;
            }
            // After a wait that saw the end, `closed` is already 1 and this loop does not run.
            while (closed == 0 && std::chrono::steady_clock::now() - started < 5s)
                g_main_context_iteration(nullptr, FALSE);
            leaving.join();
            // Five seconds is well below the wait's limit of ten, so passing shows that the peer's
            // leaving ended it and not the limit.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << waiting << destroyed;
            // A source left attached would run in these turns, closing a second time or calling
            // into a destroyed stream.
            for (int i = 0; i < 10; ++i)
                g_main_context_iteration(nullptr, FALSE);
            EXPECT_EQ(closed, 1) << waiting << destroyed;
            EXPECT_EQ(reader == nullptr, destroyed) << waiting << destroyed;
        }
    }
}

} // namespace
} // namespace varnholt::platform
