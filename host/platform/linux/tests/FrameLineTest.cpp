/*
 * Drives a FrameLine over a socket pair whose other end the test reads and writes itself as framed
 * bytes. The line calls its handler on a thread of its own, so the handlers store what they
 * receive under a mutex and the test polls for it before going on. The kept Reply objects are then
 * used from the test's threads, and what they send is read back at the peer. The cases cover whole
 * delivery both ways, the ways a line ends, and the bound on unread output.
 */
#include "host/platform/linux/FrameLine.h"
#include "host/platform/linux/FrameCodec.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnholt::platform {
namespace {

using testing::poll_until;

// The page's end of the line, read and written plainly by the test.
struct Peer {
    Peer()
    {
        int fds[2];
        // Both ends are non-blocking, which is why write_all and read poll before each system
        // call.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        ours = fds[0];
        fd = fds[1];
    }
    ~Peer()
    {
        // A test that closes fd itself sets it to -1, so that the descriptor is not closed twice.
        if (fd >= 0)
            close(fd);
    }

    void write_all(const std::string& bytes) const
    {
        // One write may take just part of the bytes, so at moves on by what was taken. A failed
        // ASSERT leaves this function but not the test that called it.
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
        frame_codec::append(bytes, number, text);
        write_all(bytes);
    }
    // Reads until `count` frames have come or the line has ended; nothing
    // when neither happens within five seconds.
    std::optional<frame_codec::Frames> read(std::size_t count, bool* ended = nullptr)
    {
        // May return more than count frames, since one chunk can complete several. Bytes of an
        // unfinished frame stay in received for the next call.
        frame_codec::Frames frames;
        while (frames.size() < count) {
            pollfd readable { fd, POLLIN, 0 };
            if (poll(&readable, 1, 5000) != 1)
                return std::nullopt;
            char chunk[64 * 1024];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            // End of file and a read error both count as the end. The frames gathered so far are
            // still returned, so a caller has to check how many there are.
            if (got <= 0) {
                if (ended)
                    *ended = true;
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
            EXPECT_TRUE(frame_codec::take(received, SIZE_MAX, frames));
        }
        return frames;
    }

    int ours = -1; // handed to the line
    int fd = -1;
    std::string received;
};

TEST(FrameLineTest, CallsArriveWholeOnTheLinesThreadAndRepliesFromAnyThreadGoBackWhole)
{
    Peer peer;
    // Declared before the line, so these are destroyed after it: the handler refers to them from
    // the line's thread.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    std::vector<FrameLine::Reply> replies;
    // Both bounds are 64 MiB, one for a received frame and one for unread replies. The 5 MiB call
    // and about 9.4 MiB of replies stay below them.
    auto line = FrameLine::start(
        peer.ours, 64 * 1024 * 1024, 64 * 1024 * 1024, [&](std::string text, FrameLine::Reply reply) {
            std::lock_guard lock(mutex);
            calls.emplace_back(std::move(text), std::this_thread::get_id());
            replies.push_back(std::move(reply));
        });
    ASSERT_TRUE(line);

    // A call split into single bytes, an empty one and one far larger than the
    // socket's buffers.
    std::string bytes;
    frame_codec::append(bytes, 1, "hello");
    for (char byte : bytes)
        peer.write_all(std::string(1, byte));
    peer.call(2, "");
    const std::string large(5 * 1024 * 1024, 'c');
    peer.call(3, large);
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(mutex);
        return calls.size() == 3;
    }));
    // The peer sends no more calls, so the handler does not run again and calls and replies are
    // read without the mutex from here on.
    EXPECT_EQ(calls[0].first, "hello");
    EXPECT_EQ(calls[1].first, "");
    EXPECT_EQ(calls[2].first, large);
    EXPECT_NE(calls[0].second, std::this_thread::get_id());

    // Replies written at once from many threads, several larger than the
    // socket takes at a time, so that some wait behind others: each arrives
    // whole, under its own call's number.
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Threads share the Reply objects, so sends through one of them can overlap:
                // thread 0 at i = 1 and thread 1 at i = 0 both use replies[1].
                const auto& reply = replies[static_cast<std::size_t>((t + i) % 3)];
                const std::size_t size = i % 10 == 0 ? 300 * 1024 : 100 + i;
                // Each thread repeats a letter of its own, so a frame mixed from two replies would
                // show up as unequal characters below.
                EXPECT_TRUE(reply.send(std::string(size, static_cast<char>('a' + t))));
            }
        });
    const auto answers = peer.read(kThreads * kEach);
    for (auto& writer : writers)
        writer.join();
    // Checked after the joins because a failed ASSERT returns from the test, and destroying a
    // joinable std::thread terminates the process.
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<char, int> per_thread;
    for (const auto& [number, text] : *answers) {
        EXPECT_TRUE(number >= 1 && number <= 3) << number;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, std::string(text.size(), text[0]));
        ++per_thread[text[0]];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(per_thread[static_cast<char>('a' + t)], kEach);
}

TEST(FrameLineTest, AFrameOverTheBoundAClosedPeerOrDestroyingItEndsTheLine)
{
    enum class Ending { oversized, peer_closed, destroyed };
    for (const Ending ending : { Ending::oversized, Ending::peer_closed, Ending::destroyed }) {
        Peer peer;
        std::mutex mutex;
        int frames = 0;
        std::optional<FrameLine::Reply> kept;
        auto line = FrameLine::start(peer.ours, 1024, SIZE_MAX, [&](std::string, FrameLine::Reply reply) {
            std::lock_guard lock(mutex);
            ++frames;
            kept.emplace(std::move(reply));
        });
        ASSERT_TRUE(line);
        peer.call(1, "ok");
        if (ending == Ending::oversized)
            peer.call(2, std::string(1025, 'x'));
        // The first call has to arrive before the line is ended, so that there is a kept reply to
        // try afterwards.
        ASSERT_TRUE(poll_until([&] {
            std::lock_guard lock(mutex);
            return frames == 1;
        }));
        if (ending == Ending::peer_closed) {
            close(peer.fd);
            peer.fd = -1;
        }
        // Destroying is not polled for: the kept reply outlives the line and must refuse as soon
        // as reset has returned.
        if (ending == Ending::destroyed)
            line.reset();
        else
            ASSERT_TRUE(poll_until([&] { return !line->open(); })) << int(ending);
        // An answer still in flight has nowhere to go.
        EXPECT_FALSE(kept->send("late")) << int(ending);
        // Asking for one frame stops early at the end of the line. An empty result therefore means
        // the line closed without sending anything, while nullopt would mean five seconds of
        // silence.
        if (peer.fd >= 0) {
            bool ended = false;
            const auto rest = peer.read(1, &ended);
            ASSERT_TRUE(rest) << int(ending);
            EXPECT_TRUE(ended) << int(ending);
            EXPECT_TRUE(rest->empty()) << int(ending);
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(frames, 1) << int(ending);
    }
}

TEST(FrameLineTest, APeerThatLeavesTooMuchUnreadLosesTheLine)
{
    Peer peer;
    std::optional<FrameLine::Reply> reply;
    std::mutex mutex;
    auto line = FrameLine::start(peer.ours, 1024, 1024 * 1024, [&](std::string, FrameLine::Reply r) {
        std::lock_guard lock(mutex);
        reply.emplace(std::move(r));
    });
    ASSERT_TRUE(line);
    peer.call(0, "call");
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(mutex);
        return reply.has_value();
    }));
    // One frame larger than the bound still goes out.
    EXPECT_TRUE(reply->send(std::string(2 * 1024 * 1024, 'a')));
    // The peer reads nothing: the socket's buffer and the bound fill up, and
    // the line ends instead of holding more.
    const std::string frame(256 * 1024, 'b');
    int sent = 0;
    // 64 frames of 256 KiB make 16 MiB against a bound of 1 MiB, so a refusal has to come well
    // before the count runs out.
    while (sent < 64 && reply->send(frame))
        ++sent;
    EXPECT_LT(sent, 64);
    // Not polled, so the refused send must itself have closed the line by the time it returned.
    EXPECT_FALSE(line->open());
    EXPECT_FALSE(reply->send("x"));
}

} // namespace
} // namespace varnholt::platform
