// The INVITE as CONNECT_IND sees it, from the raw request: numbers and presentation, and the law the
// offer's order picks, also from offers a telephone would not send.
#include "InviteMapping.h"
#include "LibRe.h"

#include <gtest/gtest.h>

using namespace sipline;
using capictl::Law;

namespace {

// The helper builds a complete INVITE from the given headers and SDP, with Content-Length taken
// from the SDP's size, and decodes it with libre. A request that does not decode yields a default
// CallFacts; otherwise mapInvite maps it with the account number.
CallFacts map(const QByteArray& headers, const QByteArray& sdp, const QString& number = {},
              const QByteArray& uri = "sip:0891234@127.0.0.1")
{
    const QByteArray message = "INVITE " + uri + " SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                               "To: <" + uri + ">\r\nCall-ID: 1@x\r\nCSeq: 1 INVITE\r\n"
                               "Content-Type: application/sdp\r\n" +
                               headers + "Content-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
    Ref<mbuf> buffer(mbuf_alloc(size_t(message.size())));
    mbuf_write_mem(buffer.get(), reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()));
    // Writing advances the buffer position, and decoding reads from that position, so it is reset
    // to the start.
    buffer.get()->pos = 0;
    Ref<sip_msg> msg;
    if (sip_msg_decode(msg.out(), buffer.get()) != 0) return {};
    return mapInvite(msg.get(), number);
}

QByteArray offer(const QByteArray& media)
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

struct LawCase {
    const char* name;
    QByteArray sdp;
    std::optional<Law> law;
};

class OfferedLaw : public testing::TestWithParam<LawCase> {};

TEST_P(OfferedLaw, IsTheFirstG711OfTheAudioStream)
{
    EXPECT_EQ(map("From: <sip:1@h>;tag=a\r\n", GetParam().sdp).law, GetParam().law);
}

// The law comes from the first G.711 payload in the m= line's order. For example, "96 9 8" gives
// 8, which is A-law, and a dynamic 97 named PCMU/8000 gives u-law. A wrong rate, a port of 0,
// video only, or no G.711 at all gives none.
INSTANTIATE_TEST_SUITE_P(
    Offers, OfferedLaw,
    testing::Values(
        LawCase{"ALawFirst", offer("m=audio 4000 RTP/AVP 8 0\r\n"), Law::ALaw},
        LawCase{"ULawFirst", offer("m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"), Law::ULaw},
        LawCase{"AfterOthers", offer("m=audio 4000 RTP/AVP 96 9 8\r\na=rtpmap:96 opus/48000/2\r\n"), Law::ALaw},
        LawCase{"DynamicName", offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 PCMU/8000\r\n"), Law::ULaw},
        LawCase{"WrongRate", offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 PCMA/16000\r\n"), std::nullopt},
        LawCase{"NoG711", offer("m=audio 4000 RTP/AVP 9 96\r\na=rtpmap:96 opus/48000/2\r\n"), std::nullopt},
        LawCase{"Rejected", offer("m=audio 0 RTP/AVP 8\r\n"), std::nullopt},
        LawCase{"VideoOnly", offer("m=video 4000 RTP/AVP 8\r\n"), std::nullopt},
        LawCase{"Garbage", QByteArray("m=audio x\r\n\x01\x02", 13), std::nullopt},
        LawCase{"Empty", QByteArray(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A given account number wins over the request URI. Otherwise the URI's user part is read as a
// number: "+49-89-1234" becomes "49891234", and a user part that is not a number gives an empty
// result.
TEST(InviteMapping, TakesTheCalledNumberFromTheAccountOrTheRequestUri)
{
    const QByteArray from = "From: <sip:1@h>;tag=a\r\n";
    const QByteArray sdp = offer("m=audio 4000 RTP/AVP 8\r\n");
    EXPECT_EQ(map(from, sdp, "4711").called, "4711");
    EXPECT_EQ(map(from, sdp).called, "0891234");
    EXPECT_EQ(map(from, sdp, {}, "sip:+49-89-1234;phone-context=x@h").called, "49891234");
    EXPECT_EQ(map(from, sdp, {}, "sip:rufwart@h").called, "");
}

// Spaces, parentheses, dashes and dots are dropped, while * and # are kept; a leading + sets the
// international flag. Input that is empty, a lone +, letters, a trailing letter, or 33 digits is
// refused.
TEST(InviteMapping, ReadsTelephoneNumbersAndNothingElse)
{
    bool international = false;
    EXPECT_EQ(telephoneNumber("+49 (30) 123-45.6", &international), "4930123456");
    EXPECT_TRUE(international);
    EXPECT_EQ(telephoneNumber("*31#0301234", &international), "*31#0301234");
    EXPECT_FALSE(international);
    for (const char* bad : {"", "+", "alice", "0301234x", "123456789012345678901234567890123"})
        EXPECT_FALSE(telephoneNumber(QLatin1String(bad))) << bad;
}

} // namespace
