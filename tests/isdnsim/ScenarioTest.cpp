// The simulator's parsers and the line codes: scenario lines, frame reassembly, G.711 against sox.
#include "FrameReader.h"
#include "LineCodec.h"
#include "Oracle.h"
#include "Scenario.h"

#include <gtest/gtest.h>

using namespace isdnsim;

namespace {

TEST(Scenario, ReadsEveryKeyOfACallLine)
{
    QString error;
    // Times take plain milliseconds or seconds with a fraction: 1@1500 is 1500 ms, #@2.25s is 2250
    // ms, hangup=1.5s is 1500 ms.
    const auto plan = parseCallLine(
        "call at=2s called=4711 calling=301234 ton=national pres=restricted screen=network cip=16 law=ulaw "
        "audio=hello.wav block=512 keys=1@1500,#@2.25s keymode=inband tone=60 level=-20 twist=2 hangup=1.5s "
        "reason=0x349a ring=30s ringreason=0x3493",
        "/base", &error);
    ASSERT_TRUE(plan) << qPrintable(error);
    EXPECT_EQ(plan->atMs, 2000);
    EXPECT_EQ(plan->called, "4711");
    EXPECT_EQ(plan->cip, 16);
    EXPECT_EQ(plan->law, Law::ULaw);
    // A relative audio name is resolved against the base folder given to the parser.
    EXPECT_EQ(plan->audio, "/base/hello.wav");
    EXPECT_EQ(plan->blockSize, 512);
    ASSERT_EQ(plan->keys.size(), 2);
    EXPECT_EQ(plan->keys[1].digit, QChar('#'));
    EXPECT_EQ(plan->keys[1].atMs, 2250);
    EXPECT_EQ(plan->keyMode, KeyMode::InBand);
    EXPECT_EQ(plan->toneMs, 60);
    EXPECT_EQ(plan->levelDbm0, -20);
    EXPECT_EQ(plan->twistDb, 2);
    EXPECT_EQ(plan->hangupMs, 1500);
    EXPECT_EQ(plan->hangupReason, 0x349A);
    EXPECT_EQ(plan->ringMs, 30000);
    EXPECT_EQ(plan->ringReason, 0x3493);
    // As offered in CONNECT_IND: national number, presentation restricted, network provided.
    EXPECT_EQ(plan->callingPartyNumber().toHex(), "21a3" + QByteArray("301234").toHex());
    EXPECT_EQ(plan->calledPartyNumber().toHex(), "81" + QByteArray("4711").toHex());
    EXPECT_EQ(plan->bearerCapability().toHex(), "8090a2");
    EXPECT_EQ(plan->highLayerCompatibility().toHex(), "9181");
}

TEST(Scenario, DefaultsMakeASilentALawCallThatNeverHangsUp)
{
    // An empty base and a null error pointer are accepted for a valid line.
    const auto plan = parseCallLine("call called=1", {}, nullptr);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->law, Law::ALaw);
    EXPECT_EQ(plan->bearerCapability().toHex(), "8090a3");
    EXPECT_EQ(plan->callingPartyNumber().toHex(), "0180");
    // No hangup key leaves hangupMs empty, meaning the caller never hangs up.
    EXPECT_FALSE(plan->hangupMs);
    EXPECT_TRUE(plan->audio.isEmpty());
}

TEST(Scenario, RefusesBadValues)
{
    const char* const lines[] = {
        "call nokey",          "call colour=red",     "call called=12a",   "call calling=123456789012345678901234567890123",
        "call tone=20",        "call keys=1@x",       "call keys=X@100",   "call reason=0x1234",
        "call law=gsm",        "call block=0",        "call block=4096",   "call at=-5",
        "call hangup=1.5",     "call cip=99",         "call ton=alien",    "call at=99999999999999s",
    };
    // Every line must be rejected and must leave a message in error.
    for (const char* line : lines) {
        QString error;
        EXPECT_FALSE(parseCallLine(line, {}, &error)) << line;
        EXPECT_FALSE(error.isEmpty()) << line;
    }
}

TEST(Scenario, NamesTheLineOfTheFirstFault)
{
    // Comment and blank lines are skipped but still counted, and leading spaces are allowed.
    const ParseResult good = parseScenario("# two calls\n\ncall called=1\n  call called=2 at=5s\n", "/x");
    EXPECT_TRUE(good.error.isEmpty());
    EXPECT_EQ(good.calls.size(), 2);
    const ParseResult bad = parseScenario("call called=1\n\ncall called=x\n", "/x");
    // The error is on the third line because the blank line counts; any error discards every call,
    // the good first one included.
    EXPECT_TRUE(bad.error.startsWith("line 3:")) << qPrintable(bad.error);
    EXPECT_TRUE(bad.calls.isEmpty());
    EXPECT_TRUE(parseScenario("calls called=1\n", "/x").error.startsWith("line 1:"));
}

TEST(FrameReader, ReassemblesFramesCutAnywhere)
{
    // An empty message and one over 1024 bytes cover zero-length and long frames.
    const QList<QByteArray> messages{QByteArray(12, 'a'), QByteArray(), QByteArray(1054, 'b'), QByteArray(3, 'c')};
    QByteArray stream;
    for (const QByteArray& m : messages) stream += frame(m);
    // Pieces of 1 to 7 bytes split frame headers and bodies at every offset; next is drained after
    // every feed.
    for (int cut = 1; cut <= 7; ++cut) {
        FrameReader reader;
        QList<QByteArray> received;
        for (int at = 0; at < stream.size(); at += cut) {
            reader.feed(stream.mid(at, cut));
            while (const auto m = reader.next()) received << *m;
        }
        EXPECT_EQ(received, messages) << "pieces of " << cut;
        // pending 0 shows no bytes are left over once the stream ends.
        EXPECT_EQ(reader.pending(), 0);
    }
}

// Every code against sox: decoding matches, and encoding a decoded value gives the code back.
TEST(LineCodec, MatchesG711AsTheLineCarriesIt)
{
    // For each law all 256 codes are decoded by sox as the reference.
    for (Law law : {Law::ALaw, Law::ULaw}) {
        QByteArray codes(256, '\0');
        for (int i = 0; i < 256; ++i) codes[i] = static_cast<char>(i);
        const std::vector<int16_t> expected = oracle::decode(law, codes);
        ASSERT_EQ(expected.size(), 256u);
        EXPECT_EQ(decodeBlock(law, codes), expected) << qPrintable(lawName(law));
        for (int i = 0; i < 256; ++i) {
            if (law == Law::ULaw && i == 0x7F) continue; // negative zero encodes as 0xFF
            EXPECT_EQ(encodeSample(law, expected[i]), i) << qPrintable(lawName(law)) << " code " << i;
        }
    }
    // The line's A-law is bit-reversed G.711 with the sign inverted: silence is 0xAB, not 0xD5.
    EXPECT_EQ(encodeSample(Law::ALaw, 0), 0xAB);
    // Decoding is checked against the inverted sign directly, not only through encoding.
    EXPECT_GT(decodeSample(Law::ALaw, 0x54), 0);
}

} // namespace
