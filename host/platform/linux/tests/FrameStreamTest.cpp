/*
 * Exercises FrameStream over socket pairs, with frames either sent by a second stream or built by
 * hand with header(). The handlers write plain local variables without a lock, because they run on
 * the test's own thread. That happens while spin_until turns the default GLib main context, or
 * inside read_until, which takes frames in without the loop. The cases cover large and split
 * frames, the ways a stream ends, and handlers that destroy the stream calling them.
 */
#include "host/platform/linux/FrameStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varnholt::platform {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or five seconds pass.
template<typename Done>
bool spin_until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE keeps the iteration from blocking when nothing is pending, so the deadline is
        // still checked on an idle loop.
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

struct Ends {
    Ends()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    ~Ends()
    {
        // A test that closes theirs or hands it to a stream sets it to -1, so that it is not
        // closed a second time here.
        if (theirs >= 0)
            close(theirs);
    }
    int ours = -1; // handed to a stream
    int theirs = -1;
};

// Builds the eight bytes that precede a frame's text: its length, then its number, each with the
// lowest byte first. header(5, 1) gives 05 00 00 00 01 00 00 00; the length counts the text alone.
std::string header(std::uint32_t length, std::uint32_t number)
{
    std::string bytes;
    for (std::uint32_t value : { length, number })
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return bytes;
}

TEST(FrameStreamTest, CarriesFramesWholeWhateverTheirSizeAndHowTheyArrive)
{
    Ends ends;
    std::vector<std::pair<std::uint32_t, std::string>> got;
    auto reader = FrameStream::adopt(
        ends.ours, 64 * 1024 * 1024, [&](std::uint32_t n, std::string text) { got.emplace_back(n, std::move(text)); },
        nullptr);
    // The bound of 16 limits what this stream receives, not what it sends, so the 20 MiB frame
    // below is accepted.
    auto writer = FrameStream::adopt(ends.theirs, 16, nullptr, nullptr);
    ends.theirs = -1;

    // Far more than the socket buffers: the writer queues what the reader has
    // not taken yet, and neither side blocks the loop.
    const std::string large(20 * 1024 * 1024, 'x');
    EXPECT_TRUE(writer->send(7, large));
    EXPECT_TRUE(writer->send(8, ""));
    EXPECT_TRUE(writer->send(9, "after"));
    ASSERT_TRUE(spin_until([&] { return got.size() == 3; }));
    EXPECT_EQ(got[0].first, 7u);
    EXPECT_EQ(got[0].second.size(), large.size());
    EXPECT_EQ(got[0].second, large);
    EXPECT_EQ(got[1], std::make_pair(8u, std::string()));
    EXPECT_EQ(got[2], std::make_pair(9u, std::string("after")));
}

TEST(FrameStreamTest, FramesSplitAcrossReadsArriveIntact)
{
    Ends ends;
    std::vector<std::string> got;
    auto reader = FrameStream::adopt(
        ends.ours, 1024, [&](std::uint32_t, std::string text) { got.push_back(std::move(text)); }, nullptr);
    const std::string bytes = header(5, 1) + "hello" + header(3, 2) + "abc";
    // The 24 bytes go out one at a time with a turn of the loop after each, so both headers and
    // both texts are cut at each position.
    for (char byte : bytes) {
        ASSERT_EQ(write(ends.theirs, &byte, 1), 1);
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_TRUE(spin_until([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::string> { "hello", "abc" }));
}

TEST(FrameStreamTest, AFrameOverTheBoundOrAClosedPeerEndsTheStreamOnce)
{
    for (const bool oversized : { true, false }) {
        Ends ends;
        int frames = 0;
        int closed = 0;
        // Declared ahead of adopt so that the closing handler can capture the pointer by reference
        // and reset it later.
        std::unique_ptr<FrameStream> reader;
        reader = FrameStream::adopt(
            ends.ours, 1024, [&](std::uint32_t, std::string) { ++frames; },
            [&] {
                ++closed;
                // The handler may destroy the stream.
                reader.reset();
            });
        // The second header announces 1025 bytes against a bound of 1024 and no text follows, so
        // the stream has to end on the header alone, after handing on "ok".
        const std::string bytes = header(2, 1) + "ok" + (oversized ? header(1025, 2) : std::string());
        ASSERT_EQ(write(ends.theirs, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (!oversized) {
            close(ends.theirs);
            ends.theirs = -1;
        }
        ASSERT_TRUE(spin_until([&] { return closed == 1; })) << oversized;
        EXPECT_EQ(frames, 1) << oversized;
        EXPECT_EQ(reader, nullptr);
        // Further turns give anything left on the main context a chance to call the closing
        // handler again; the count must stay at one.
        for (int i = 0; i < 10; ++i)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(closed, 1) << oversized;
    }
}

TEST(FrameStreamTest, SendingOnAnEndedStreamIsRefused)
{
    Ends ends;
    // Without a closing handler the stream must still notice that the peer has left.
    auto stream = FrameStream::adopt(ends.ours, 1024, nullptr, nullptr);
    close(ends.theirs);
    ends.theirs = -1;
    ASSERT_TRUE(spin_until([&] { return !stream->open(); }));
    EXPECT_FALSE(stream->send(1, "late"));
}

TEST(FrameStreamTest, ReadingUntilAnsweredHandsOnWhatArrivesWithoutTheLoop)
{
    Ends ends;
    std::vector<std::uint32_t> got;
    auto reader = FrameStream::adopt(
        ends.ours, 1024, [&](std::uint32_t n, std::string) { got.push_back(n); }, nullptr);
    // Holds once the latest frame is number 2. The empty check comes first because back() on an
    // empty vector is undefined.
    const auto answered = [&] { return !got.empty() && got.back() == 2; };

    // Nothing comes: the wait ends at its limit, and what comes later takes the loop.
    EXPECT_FALSE(reader->read_until(answered, 5ms));
    EXPECT_TRUE(got.empty());

    // Another call's answer first, then the awaited one, in two writes.
    std::thread peer([fd = ends.theirs] {
        std::this_thread::sleep_for(20ms);
        // The first write stops three bytes into the second header, so read_until has to keep the
        // partial frame and wait for the remaining six bytes.
        const std::string first = header(1, 1) + "a" + header(1, 2).substr(0, 3);
        const std::string rest = header(1, 2).substr(3) + "b";
        ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    });
    // Frame 1 is handed on but does not satisfy the condition, so the same wait goes on to frame
    // 2.
    EXPECT_TRUE(reader->read_until(answered, 10s));
    peer.join();
    EXPECT_EQ(got, (std::vector<std::uint32_t> { 1, 2 }));

    // Once read_until has returned, frames must arrive through the loop again.
    const std::string late = header(1, 3) + "c";
    ASSERT_EQ(write(ends.theirs, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ASSERT_TRUE(spin_until([&] { return got.size() == 3; }));
}

TEST(FrameStreamTest, ReadingUntilAnsweredStopsWhenThePeerLeaves)
{
    // Whether or not the stream's own closing handler destroys it.
    for (const bool destroyed : { false, true }) {
        Ends ends;
        int closed = 0;
        std::unique_ptr<FrameStream> reader;
        // When destroyed is set, the handler frees the stream while read_until is still running on
        // it, so read_until cannot use the object after the handler returns.
        reader = FrameStream::adopt(ends.ours, 1024, nullptr, [&] {
            ++closed;
            if (destroyed)
                reader.reset();
        });
        // The thread copies the descriptor and closes it; theirs is cleared below so that Ends
        // does not close it too.
        std::thread peer([fd = ends.theirs] {
            std::this_thread::sleep_for(20ms);
            close(fd);
        });
        ends.theirs = -1;
        const auto started = std::chrono::steady_clock::now();
        // The condition never holds, so the wait can end through the peer's closing or the
        // ten-second limit; the elapsed time checked below tells the two apart.
        EXPECT_FALSE(reader->read_until([] { return false; }, 10s)) << destroyed;
        peer.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << destroyed;
        // The loop is not turned in this test, so the closing handler must have run within
        // read_until.
        EXPECT_EQ(closed, 1) << destroyed;
        EXPECT_EQ(reader == nullptr, destroyed);
    }
}

} // namespace
} // namespace varnholt::platform
