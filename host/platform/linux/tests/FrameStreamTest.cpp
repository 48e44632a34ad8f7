#include "host/platform/linux/FrameStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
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
        if (theirs >= 0)
            close(theirs);
    }
    int ours = -1; // handed to a stream
    int theirs = -1;
};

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
        std::unique_ptr<FrameStream> reader;
        reader = FrameStream::adopt(
            ends.ours, 1024, [&](std::uint32_t, std::string) { ++frames; },
            [&] {
                ++closed;
                // The handler may destroy the stream.
                reader.reset();
            });
        const std::string bytes = header(2, 1) + "ok" + (oversized ? header(1025, 2) : std::string());
        ASSERT_EQ(write(ends.theirs, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (!oversized) {
            close(ends.theirs);
            ends.theirs = -1;
        }
        ASSERT_TRUE(spin_until([&] { return closed == 1; })) << oversized;
        EXPECT_EQ(frames, 1) << oversized;
        EXPECT_EQ(reader, nullptr);
        for (int i = 0; i < 10; ++i)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(closed, 1) << oversized;
    }
}

TEST(FrameStreamTest, SendingOnAnEndedStreamIsRefused)
{
    Ends ends;
    auto stream = FrameStream::adopt(ends.ours, 1024, nullptr, nullptr);
    close(ends.theirs);
    ends.theirs = -1;
    ASSERT_TRUE(spin_until([&] { return !stream->open(); }));
    EXPECT_FALSE(stream->send(1, "late"));
}

} // namespace
} // namespace varnholt::platform
