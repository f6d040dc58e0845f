// The SIP peers of the end-to-end tests checked against each other, so that a failure there points at
// the line and not at the peers: a telephone registers at the registrar with its password and is
// called through it by a second one, which talks, keys digits and hangs up.
#include "SipPeers.h"

#include "audio/AudioOracles.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SipPeers;

namespace {

constexpr int CallLimitMs = 30000; // a safety net, not a measurement

class SipPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        speech = AudioOracles::germanSpeech(QStringLiteral("Guten Tag, hier spricht der Anrufer. Bitte rufen Sie "
                                                           "mich morgen zurück."),
                                            folder.path());
        ASSERT_GT(speech.size(), 8000u * 3);
        ASSERT_TRUE(writeWave(folder.filePath("speech.wav"), speech));
        ASSERT_TRUE(writeWave(folder.filePath("silence.wav"), std::vector<qint16>(8000 * 30)));
        ASSERT_TRUE(registrar.start({{"4712", "geheim"}})) << qPrintable(registrar.errorString());
    }

    QTemporaryDir folder;
    std::vector<qint16> speech;
    Registrar registrar;
};

} // namespace

TEST_F(SipPeersTest, PhoneCallsARegisteredPhoneThroughTheRegistrar)
{
    Phone callee;
    ASSERT_TRUE(callee.start(folder.filePath("silence.wav"),
                             {.user = "4712", .password = "geheim", .registrar = registrar.hostPort(), .autoAnswer = true}))
        << qPrintable(callee.errorString());
    EXPECT_TRUE(waitUntil([&] { return registrar.registrations("4712") == 1; }, CallLimitMs)) << registrar.output().constData();
    Phone caller;
    ASSERT_TRUE(caller.start(folder.filePath("speech.wav"), {})) << qPrintable(caller.errorString());

    ASSERT_TRUE(caller.dial(QStringLiteral("sip:4712@%1").arg(registrar.hostPort())));
    ASSERT_TRUE(caller.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << caller.output().constData();
    ASSERT_TRUE(caller.sendKeys("5"));
    // The caller hangs up when its microphone file has been played.
    ASSERT_TRUE(caller.waitForEvent("CALL_CLOSED", CallLimitMs)) << caller.output().constData();
    ASSERT_TRUE(callee.waitForEvent("CALL_CLOSED", CallLimitMs)) << callee.output().constData();

    // The callee heard the speech, and the key as a telephone-event.
    const std::vector<qint16> heard = readWave(callee.heardWave());
    const qsizetype from = loudest(speech, 4000);
    const Match match = findInSignal(heard, speech, from, 4000);
    EXPECT_GT(match.coefficient, 0.9) << "heard " << heard.size() << " samples";
    EXPECT_TRUE(callee.output().contains("received event: '5'")) << callee.output().constData();
    // The oracle tells the speech from something else the callee heard.
    const std::vector<qint16> other = AudioOracles::sineSum({{700, 8000}, {1100, 4000}}, 8000);
    EXPECT_LT(findInSignal(heard, other, 0, 4000).coefficient, 0.5);
}

// A wrong password is refused, and a user who never registered cannot be called.
TEST_F(SipPeersTest, RegistrarChecksPasswordsAndKnowsOnlyRegisteredUsers)
{
    Phone impostor;
    EXPECT_FALSE(impostor.start(folder.filePath("silence.wav"),
                                {.user = "4712", .password = "falsch", .registrar = registrar.hostPort()}));
    EXPECT_EQ(impostor.registrations(), 0);
    EXPECT_TRUE(impostor.output().contains("401")) << impostor.output().constData();
    EXPECT_EQ(registrar.registrations("4712"), 0);

    Phone caller;
    ASSERT_TRUE(caller.start(folder.filePath("speech.wav"), {})) << qPrintable(caller.errorString());
    ASSERT_TRUE(caller.dial(QStringLiteral("sip:4712@%1").arg(registrar.hostPort())));
    const auto closed = caller.waitForEvent("CALL_CLOSED", CallLimitMs);
    ASSERT_TRUE(closed) << caller.output().constData();
    EXPECT_TRUE(closed->value("param").toString().contains("404")) << caller.output().constData();
}
