// RFC 4733 keys: one report per key press however often its packets repeat, nothing from packets
// that are not keys or are cut short.
#include "TelephoneEvents.h"

#include <QByteArray>
#include <gtest/gtest.h>

using sipline::TelephoneEvents;

namespace {

struct Packet {
    quint32 timestamp;
    QByteArray payload;
};

// Builds one RFC 4733 event block of four bytes: the event code, then a byte with the end bit
// (0x80) set or clear and volume 10, then a duration of 0x0140, which is 320 timestamp units.
QByteArray event(int code, bool end = false)
{
    const char bytes[] = {char(code), char(end ? 0x8A : 0x0A), 0x01, 0x40};
    return QByteArray(bytes, 4);
}

struct EventsCase {
    const char* name;
    std::vector<Packet> packets;
    std::string keys;
};

// Each case feeds its packets in order and expects the reported keys joined into one string.
class TelephoneEventKeys : public testing::TestWithParam<EventsCase> {};

TEST_P(TelephoneEventKeys, AreReportedOncePerPress)
{
    TelephoneEvents events;
    std::string keys;
    // A packet adds a key only when packet() returns one, so repeats that report nothing leave the
    // string unchanged.
    for (const Packet& p : GetParam().packets)
        if (const auto key = events.packet(p.timestamp, reinterpret_cast<const quint8*>(p.payload.constData()),
                                           size_t(p.payload.size())))
            keys += *key;
    EXPECT_EQ(keys, GetParam().keys);
}

// Packets with one timestamp belong to one press, so 5 is reported once; a new timestamp starts a
// new press of the same key.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelephoneEventKeys,
    testing::Values(
        EventsCase{"RepeatsAndEnds", {{100, event(5)}, {100, event(5)}, {100, event(5, true)}, {100, event(5, true)}}, "5"},
        EventsCase{"OnlyTheEndArrived", {{100, event(11, true)}}, "#"},
        EventsCase{"SameKeyTwice", {{100, event(1)}, {100, event(1, true)}, {900, event(1)}}, "11"},
        EventsCase{"AllKeys",
                   {{1, event(0)}, {2, event(9)}, {3, event(10)}, {4, event(11)}, {5, event(12)}, {6, event(15)}},
                   "09*#AD"},
        EventsCase{"NotKeys", {{1, event(16)}, {2, event(255)}, {3, event(64)}}, ""},
        EventsCase{"CutShort", {{1, QByteArray("\x05\x0A\x01", 3)}, {2, QByteArray()}}, ""},
        EventsCase{"MoreThanOneBlock", {{1, event(7) + event(8)}}, "7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null payload yields no key, even with a size of 4.
TEST(TelephoneEvents, IgnoresANullPayload)
{
    TelephoneEvents events;
    EXPECT_FALSE(events.packet(1, nullptr, 4));
}

} // namespace
