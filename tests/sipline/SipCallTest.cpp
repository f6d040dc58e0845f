// Calls over SIP into Rufleitung, answered by a CAPI application on the real libcapi20: what the
// application is told, audio both ways, keys, and every way a call can end.
#include "CapiClient.h"
#include "LineCodec.h"
#include "RufleitungProcess.h"
#include "SipCaller.h"

#include <QElapsedTimer>
#include <functional>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <spandsp.h>

using capictl::Law;

namespace {

constexpr _cword NormalClearing = 0x3490;

QString settings(int channels = 2)
{
    return QStringLiteral("[Allgemein]\r\nCapiPort=0 ; any\r\nRtpPorts=31000-31999\r\n"
                          "[Konto1]\r\nName=Privat\r\nNummer=4711\r\nLokal=127.0.0.1:%SIP%\r\nKanaele=%1\r\n")
        .arg(channels);
}

// Audio as G.711 carries it: after one encoding every further one is exact.
std::vector<int16_t> quantized(Law law, int count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int16_t& s : samples) {
        const auto value = int16_t(random.bounded(-12000, 12000));
        s = law == Law::ALaw ? alaw_to_linear(linear_to_alaw(value)) : ulaw_to_linear(linear_to_ulaw(value));
    }
    return samples;
}

// Where needle starts in haystack as a whole run, or -1.
qsizetype findRun(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle)
{
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? -1 : it - haystack.begin();
}

class SipCall : public testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(line.start(settings(), &error)) << qPrintable(error);
        ASSERT_TRUE(caller.start(&error)) << qPrintable(error);
        client = std::make_unique<CapiClient>(1, 7, 1024);
        ASSERT_EQ(client->registerResult(), 0u);
        client->listen();
        const auto conf = client->expect(CAPI_LISTEN, CAPI_CONF);
        ASSERT_TRUE(conf);
        ASSERT_EQ(conf->Info, 0);
    }

    SipCaller::Options to(const QString& user = QStringLiteral("4711"))
    {
        SipCaller::Options o;
        o.to = QStringLiteral("sip:%1@127.0.0.1:%2").arg(user).arg(line.sipPort());
        return o;
    }

    // Collects DATA_B3_IND payloads (answering each) for about ms; other messages go to other, at
    // once: a decoded message points into the library's buffer, which the next one reuses.
    QByteArray collect(int ms, const std::function<void(const _cmsg&)>& other = {})
    {
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const auto m = client->get(50);
            if (!m) continue;
            if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_IND) {
                data += client->data();
                client->respond(*m);
            } else if (other) {
                other(*m);
            }
        }
        return data;
    }

    RufleitungProcess line;
    SipCaller caller;
    std::unique_ptr<CapiClient> client;
};

// The whole of a call: offer, ringing, answer with the offer's first law, audio both ways bit for
// bit, keys as facility indications, and the caller's BYE as a normal clearing.
TEST_F(SipCall, CarriesACallFromInviteToBye)
{
    SipCaller::Options o = to();
    o.formats = QStringLiteral("0 PCMU,8 PCMA");
    const int call = caller.call(o);
    const auto offered = client->expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(offered) << qPrintable(line.errorOutput()) << " SIP status " << caller.state(call).final;
    EXPECT_EQ(structContent(offered->CalledPartyNumber), QByteArray("\x81" "4711"));
    EXPECT_EQ(structContent(offered->CallingPartyNumber), QByteArray("\x01\x80" "0301234567"));
    EXPECT_EQ(structContent(offered->BC), QByteArray("\x80\x90\xA2")); // speech, µ-law

    _cmsg alert;
    capi_fill_ALERT_REQ(&alert, 0, 0, offered->adr.adrPLCI, nullptr, nullptr, nullptr, nullptr, nullptr);
    client->put(alert);
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) {
        return std::count(s.provisional.begin(), s.provisional.end(), 180) > 0;
    }));

    const _cdword ncci = client->answer(*offered);
    ASSERT_NE(ncci, 0u);
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.established; }));
    const SipCaller::State answered = caller.state(call);
    EXPECT_EQ(answered.answeredPt, 0);
    EXPECT_TRUE(answered.answer.contains("PCMU/8000"));
    EXPECT_FALSE(answered.answer.contains("PCMA"));
    EXPECT_TRUE(answered.answer.contains("telephone-event/8000"));

    // Caller to application: two seconds arrive whole, in blocks of the registration's length.
    const std::vector<int16_t> spoken = quantized(Law::ULaw, 16000, 1);
    caller.play(call, spoken);
    const QByteArray received = collect(3000);
    const std::vector<int16_t> heardByApp = capictl::decodeBlock(Law::ULaw, received);
    EXPECT_GE(findRun(heardByApp, spoken), 0) << "received " << heardByApp.size() << " samples";

    // Application to caller: 16 blocks of 1024, seven in flight at most, arrive as one run.
    const std::vector<int16_t> answer = quantized(Law::ULaw, 16 * 1024, 2);
    int sent = 0;
    int outstanding = 0;
    QElapsedTimer timer;
    timer.start();
    while ((sent < 16 || outstanding > 0) && timer.elapsed() < 10000) {
        while (sent < 16 && outstanding < 7) {
            const QByteArray block =
                capictl::encodeBlock(Law::ULaw, answer.data() + sent * 1024, 1024);
            ASSERT_EQ(client->sendData(ncci, block, _cword(sent)), 0u);
            ++sent;
            ++outstanding;
        }
        const auto m = client->get(100);
        if (!m) continue;
        if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_CONF) {
            EXPECT_EQ(m->Info, 0);
            --outstanding;
        } else if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_IND) {
            client->respond(*m);
        }
    }
    EXPECT_EQ(outstanding, 0);
    ASSERT_TRUE(caller.waitFor(call, [&](const SipCaller::State& s) { return findRun(s.heard, answer) >= 0; }, 5000))
        << "heard " << caller.state(call).heard.size() << " samples";

    // Keys: only once the application listens for them, each once however often it is repeated.
    QByteArray keys;
    const auto takeKeys = [&](const _cmsg& m) {
        if (m.Command != CAPI_FACILITY || m.Subcommand != CAPI_IND) return;
        keys += structContent(m.FacilityIndicationParameter);
        client->respond(m);
    };
    caller.key(call, '1');
    collect(500, takeKeys);
    EXPECT_EQ(keys, QByteArray());
    ASSERT_EQ(client->dtmfListen(offered->adr.adrPLCI, true), 0u);
    ASSERT_TRUE(client->expect(CAPI_FACILITY, CAPI_CONF));
    for (char k : {'4', '#', '9'}) caller.key(call, k);
    collect(1500, takeKeys);
    EXPECT_EQ(keys, QByteArray("4#9"));

    caller.hangUp(call);
    const auto b3Gone = client->expect(CAPI_DISCONNECT_B3, CAPI_IND);
    ASSERT_TRUE(b3Gone);
    client->respond(*b3Gone);
    const auto disconnect = client->expect(CAPI_DISCONNECT, CAPI_IND);
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(disconnect->Reason, NormalClearing);
    client->respond(*disconnect);
}

} // namespace
