// The caller's audio between network and line: order restored, gaps as silence, a stream that jumps
// followed, nothing played twice or lost once playing.
#include "JitterBuffer.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

using sipline::JitterBuffer;

namespace {

constexpr int Frame = 160;
constexpr int Delay = 480;

// Frame n of a stream whose sample i has the value i + 1 (0 stays silence).
std::vector<int16_t> frame(int n)
{
    std::vector<int16_t> samples(Frame);
    std::iota(samples.begin(), samples.end(), int16_t(n * Frame + 1));
    return samples;
}

void put(JitterBuffer& buffer, int n, quint32 base = 1000)
{
    const auto samples = frame(n);
    buffer.put(base + quint32(n * Frame), samples.data(), Frame);
}

std::vector<int16_t> take(JitterBuffer& buffer, int count)
{
    std::vector<int16_t> out(size_t(count), -1);
    buffer.take(out.data(), count);
    return out;
}

struct OrderCase {
    const char* name;
    std::vector<int> frames; // arrival order; missing frames are lost
    std::vector<int> heard;  // the frames played in order, -1 for silence
};

class JitterOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(JitterOrder, PlaysFramesInTimestampOrderAfterTheDelay)
{
    JitterBuffer buffer(Delay, 8000);
    for (int n : GetParam().frames) put(buffer, n);
    put(buffer, 10); // keeps the buffer from running dry before the frames of the case
    EXPECT_EQ(take(buffer, Delay), std::vector<int16_t>(Delay, 0)); // the delay
    for (int expected : GetParam().heard) {
        const auto out = take(buffer, Frame);
        EXPECT_EQ(out, expected < 0 ? std::vector<int16_t>(Frame, 0) : frame(expected)) << "frame " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, JitterOrder,
                         testing::Values(OrderCase{"InOrder", {0, 1, 2, 3}, {0, 1, 2, 3}},
                                         OrderCase{"Swapped", {0, 2, 1, 3}, {0, 1, 2, 3}},
                                         OrderCase{"Lost", {0, 1, 3}, {0, 1, -1, 3}},
                                         OrderCase{"Duplicated", {0, 1, 1, 2}, {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JitterBuffer, DropsWhatComesAfterItsTimeWasPlayed)
{
    JitterBuffer buffer(Delay, 8000);
    for (int n : {0, 2, 3, 4, 5}) put(buffer, n);
    take(buffer, Delay + 2 * Frame); // frame 1 played as silence
    put(buffer, 1);
    EXPECT_EQ(take(buffer, Frame), frame(2));
    EXPECT_EQ(buffer.late(), 1u);
}

// The line takes a large block at a time; a stream that falls behind makes the buffer wait and
// then play on from where it stopped, not skip the audio that was merely late.
TEST(JitterBuffer, WaitsWhenItRunsDryAndLosesNothingThatComesLate)
{
    constexpr int Block = 1024;
    JitterBuffer buffer(Delay, 8000);
    std::vector<int16_t> played;
    int next = 0;
    for (int round = 0; round < 12; ++round) {
        // Round 5 brings nothing (the network stalls); round 6 brings twice as much.
        const int frames = round == 5 ? 0 : round == 6 ? 2 * Block / Frame + 1 : Block / Frame + 1;
        for (int i = 0; i < frames && next < 70; ++i) put(buffer, next++);
        const auto out = take(buffer, Block);
        played.insert(played.end(), out.begin(), out.end());
    }
    std::vector<int16_t> stream;
    for (int n = 0; n < 40; ++n) {
        const auto f = frame(n);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto start = std::find(played.begin(), played.end(), int16_t(1));
    ASSERT_NE(start, played.end());
    played.erase(played.begin(), start);
    std::vector<int16_t> withoutSilence;
    std::copy_if(played.begin(), played.end(), std::back_inserter(withoutSilence), [](int16_t v) { return v != 0; });
    withoutSilence.resize(std::min(withoutSilence.size(), stream.size()));
    EXPECT_EQ(withoutSilence, stream);
    EXPECT_EQ(buffer.lost(), 0u);
}

// A stray packet far ahead of the stream, or far behind it, must not silence the call for good.
TEST(JitterBuffer, FollowsTheStreamAfterAStrayTimestamp)
{
    for (const quint32 stray : {400000u, 0x80001000u, 1000u - 100000u}) {
        JitterBuffer buffer(Delay, 8000);
        put(buffer, 0);
        put(buffer, 1);
        take(buffer, Delay + 2 * Frame);
        const auto noise = frame(99);
        buffer.put(stray, noise.data(), Frame);
        for (int n = 2; n < 10; ++n) {
            put(buffer, n);
            take(buffer, Frame);
        }
        std::vector<int16_t> later;
        for (int n = 10; n < 20; ++n) {
            put(buffer, n);
            const auto out = take(buffer, Frame);
            later.insert(later.end(), out.begin(), out.end());
        }
        const auto expected = frame(12);
        EXPECT_NE(std::search(later.begin(), later.end(), expected.begin(), expected.end()), later.end())
            << "stray timestamp " << stray;
    }
}

TEST(JitterBuffer, RefusesPacketsLongerThanItsLimit)
{
    JitterBuffer buffer(Delay, 1000);
    std::vector<int16_t> huge(5000, 7);
    buffer.put(1000, huge.data(), int(huge.size()));
    buffer.put(1000, huge.data(), 0);
    buffer.put(1000, huge.data(), -5);
    EXPECT_EQ(buffer.buffered(), 0);
    EXPECT_EQ(take(buffer, 2000), std::vector<int16_t>(2000, 0));
}

} // namespace
