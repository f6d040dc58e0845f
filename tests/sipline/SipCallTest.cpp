// Calls over SIP into Rufleitung, answered by a CAPI application on the real libcapi20: what the
// application is told, audio both ways, keys, and every way a call can end.
#include "CapiClient.h"
#include "LineCodec.h"
#include "RufleitungProcess.h"
#include "SipCaller.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <functional>
#include <optional>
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

// A CAPI application that listens for calls on controller 1.
std::unique_ptr<CapiClient> listeningApp()
{
    auto app = std::make_unique<CapiClient>(1, 7, 1024);
    if (app->registerResult() != 0) return nullptr;
    app->listen();
    const auto conf = app->expect(CAPI_LISTEN, CAPI_CONF);
    return conf && conf->Info == 0 ? std::move(app) : nullptr;
}

class SipCall : public testing::Test {
protected:
    void SetUp() override { start(2, true); }
    void TearDown() override
    {
        // What the line said of a failed case, for the one who reads the failure.
        if (HasFailure()) std::fprintf(stderr, "Rufleitung:\n%s\n", qPrintable(line.errorOutput().right(8000)));
    }

    void start(int channels, bool listen)
    {
        line.terminate();
        QString error;
        ASSERT_TRUE(line.start(settings(channels), &error)) << qPrintable(error);
        ASSERT_TRUE(caller.start(&error)) << qPrintable(error);
        if (!listen) return;
        client = listeningApp();
        ASSERT_TRUE(client);
    }

    // Places a call and waits for its CONNECT_IND.
    std::optional<_cmsg> offer(int* call, const SipCaller::Options& options)
    {
        *call = caller.call(options);
        return client->expect(CAPI_CONNECT, CAPI_IND);
    }

    // A call the application has answered and the caller sees established.
    void answeredCall(int* call, _cdword* plci)
    {
        const auto offered = offer(call, to());
        ASSERT_TRUE(offered);
        *plci = offered->adr.adrPLCI;
        ASSERT_NE(client->answer(*offered), 0u);
        ASSERT_TRUE(caller.waitFor(*call, [](const SipCaller::State& s) { return s.established; }));
    }

    // The end of an answered call as the application sees it: DISCONNECT_B3_IND, then DISCONNECT_IND
    // with this reason.
    void expectClearing(_cword reason)
    {
        const auto b3Gone = client->expect(CAPI_DISCONNECT_B3, CAPI_IND, 40000);
        ASSERT_TRUE(b3Gone);
        client->respond(*b3Gone);
        const auto disconnect = client->expect(CAPI_DISCONNECT, CAPI_IND);
        ASSERT_TRUE(disconnect);
        EXPECT_EQ(disconnect->Reason, reason);
        client->respond(*disconnect);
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
    qint64 firstConfMs = -1;
    qint64 lastConfMs = -1;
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
            lastConfMs = timer.elapsed();
            if (firstConfMs < 0) firstConfMs = lastConfMs;
        } else if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_IND) {
            client->respond(*m);
        }
    }
    EXPECT_EQ(outstanding, 0);
    // Confirmed at line rate, as each block has had its air time (128 ms for 1024 bytes), never faster.
    EXPECT_GE(lastConfMs - firstConfMs, 15 * 128 * 9 / 10);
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
    expectClearing(NormalClearing);
}

// The caller's number as CONNECT_IND gives it, and the law the offer's order picks.
struct OfferCase {
    const char* name;
    const char* from;
    const char* formats;
    QByteArray headers;
    QByteArray callingParty;
    QByteArray bearer;
};

class SipOffer : public SipCall, public testing::WithParamInterface<OfferCase> {};

TEST_P(SipOffer, ReachesTheApplicationAsCapiFields)
{
    const OfferCase& param = GetParam();
    SipCaller::Options o = to(QStringLiteral("999"));
    o.from = QLatin1String(param.from);
    o.formats = QLatin1String(param.formats);
    o.headers = param.headers;
    int call = 0;
    const auto offered = offer(&call, o);
    ASSERT_TRUE(offered);
    EXPECT_EQ(structContent(offered->CalledPartyNumber), QByteArray("\x81" "4711")); // the account's number
    EXPECT_EQ(structContent(offered->CallingPartyNumber), param.callingParty);
    EXPECT_EQ(structContent(offered->BC), param.bearer);
    EXPECT_EQ(offered->CIPValue, 16); // telephony
    client->connectResp(*offered, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, SipOffer,
    testing::Values(
        OfferCase{"Plain", "sip:0301234567@127.0.0.1", "8 PCMA,0 PCMU", {}, QByteArray("\x01\x80" "0301234567"),
                  QByteArray("\x80\x90\xA3")},
        OfferCase{"International", "sip:+4930123@127.0.0.1", "97 opus,0 PCMU,8 PCMA", {},
                  QByteArray("\x11\x80" "4930123"), QByteArray("\x80\x90\xA2")},
        OfferCase{"Anonymous", "sip:anonymous@anonymous.invalid", "8 PCMA", {},
                  QByteArray("\x01\xA0"), QByteArray("\x80\x90\xA3")},
        OfferCase{"Asserted", "sip:alice@127.0.0.1", "8 PCMA",
                  "P-Asserted-Identity: <sip:+49891234@127.0.0.1>\r\n", QByteArray("\x11\x83" "49891234"),
                  QByteArray("\x80\x90\xA3")},
        OfferCase{"PrivacyId", "sip:0301234567@127.0.0.1", "8 PCMA", "Privacy: id\r\n", QByteArray("\x01\xA0"),
                  QByteArray("\x80\x90\xA3")},
        OfferCase{"NotANumber", "sip:alice@127.0.0.1", "8 PCMA", {}, QByteArray("\x01\xC0"),
                  QByteArray("\x80\x90\xA3")}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// How a call the application does not take ends for the caller.
struct RefusalCase {
    const char* name;
    const char* formats;
    bool listen;
    int reject; // CONNECT_RESP reject value; -1: no CONNECT_IND expected
    int status;
};

class SipRefusal : public SipCall, public testing::WithParamInterface<RefusalCase> {
protected:
    void SetUp() override { start(2, GetParam().listen); }
};

TEST_P(SipRefusal, GivesTheCallerTheMatchingStatus)
{
    const RefusalCase& param = GetParam();
    SipCaller::Options o = to();
    o.formats = QLatin1String(param.formats);
    const int call = caller.call(o);
    if (param.reject >= 0) {
        const auto offered = client->expect(CAPI_CONNECT, CAPI_IND);
        ASSERT_TRUE(offered);
        client->connectResp(*offered, _cword(param.reject));
    }
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.closed; }));
    EXPECT_EQ(caller.state(call).final, param.status);
    if (client && param.reject < 0) {
        const auto anything = client->get(300);
        EXPECT_FALSE(anything && anything->Command == CAPI_CONNECT) << "offered all the same";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SipRefusal,
    testing::Values(RefusalCase{"NoG711InTheOffer", "9 G722,97 opus", true, -1, 488},
                    RefusalCase{"NobodyListens", "8 PCMA", false, -1, 480},
                    RefusalCase{"Ignored", "8 PCMA", true, 1, 480},
                    RefusalCase{"NormalClearing", "8 PCMA", true, 2, 603},
                    RefusalCase{"UserBusy", "8 PCMA", true, 3, 486},
                    RefusalCase{"OutOfOrder", "8 PCMA", true, 8, 480}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// One application ignores the call; another listening application still gets to answer it.
TEST_F(SipCall, AnIgnoredCallStaysForTheOtherApplications)
{
    auto other = listeningApp();
    ASSERT_TRUE(other);
    const int call = caller.call(to());
    const auto first = client->expect(CAPI_CONNECT, CAPI_IND);
    const auto second = other->expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(first && second);
    client->connectResp(*first, 1);
    EXPECT_TRUE(other->answer(*second));
    EXPECT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.established; }));
}

TEST_F(SipCall, ACancelWhileRingingIsANormalClearing)
{
    int call = 0;
    const auto offered = offer(&call, to());
    ASSERT_TRUE(offered);
    caller.hangUp(call);
    const auto disconnect = client->expect(CAPI_DISCONNECT, CAPI_IND);
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(disconnect->Reason, NormalClearing);
    client->respond(*disconnect);
}

// Two channels: two calls ring and are answered at once, a third caller hears busy.
TEST_F(SipCall, AThirdCallerOnTwoChannelsIsBusy)
{
    int first = 0;
    const auto one = offer(&first, to());
    ASSERT_TRUE(one);
    int next = 0;
    const auto two = offer(&next, to());
    ASSERT_TRUE(two);
    EXPECT_NE(one->adr.adrPLCI, two->adr.adrPLCI);
    const int third = caller.call(to());
    ASSERT_TRUE(caller.waitFor(third, [](const SipCaller::State& s) { return s.closed; }));
    EXPECT_EQ(caller.state(third).final, 486);
    client->connectResp(*one, 3);
    client->connectResp(*two, 3);
}

// The application ends an answered call, by DISCONNECT_REQ or by vanishing: the caller gets a BYE.
class SipHangUp : public SipCall, public testing::WithParamInterface<bool> {};

TEST_P(SipHangUp, ByTheApplicationReachesTheCaller)
{
    int call = 0;
    _cdword plci = 0;
    ASSERT_NO_FATAL_FAILURE(answeredCall(&call, &plci));
    if (GetParam()) {
        client.reset(); // releases the application as a crash would
    } else {
        client->disconnect(plci);
        const auto b3Gone = client->expect(CAPI_DISCONNECT_B3, CAPI_IND);
        ASSERT_TRUE(b3Gone);
        client->respond(*b3Gone);
        const auto disconnect = client->expect(CAPI_DISCONNECT, CAPI_IND);
        ASSERT_TRUE(disconnect);
        client->respond(*disconnect);
    }
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.closed; }));
    EXPECT_TRUE(caller.state(call).closedByPeer);
}

INSTANTIATE_TEST_SUITE_P(Applications, SipHangUp, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Vanishes" : "Disconnects"); });

TEST_F(SipCall, ThirtySecondsWithoutRtpClearTheCall)
{
    int call = 0;
    _cdword plci = 0;
    ASSERT_NO_FATAL_FAILURE(answeredCall(&call, &plci));
    caller.stopAudio(call);
    QElapsedTimer silent;
    silent.start();
    expectClearing(0x34A9); // temporary failure
    EXPECT_GE(silent.elapsed(), 29000);
    EXPECT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.closedByPeer; }));
}

// Garbage on the RTP port of an answered call: wrong payload types, empty and oversized packets,
// broken telephone-events, a timestamp from nowhere. The call carries on and later audio arrives whole.
TEST_F(SipCall, HostileRtpNeitherStopsTheCallNorItsAudio)
{
    int call = 0;
    _cdword plci = 0;
    ASSERT_NO_FATAL_FAILURE(answeredCall(&call, &plci));
    ASSERT_EQ(client->dtmfListen(plci, true), 0u);
    QRandomGenerator random(7);
    QByteArray noise(2000, '\0');
    for (char& b : noise) b = char(random.bounded(256));
    caller.raw(call, 8, {}, 5000);
    caller.raw(call, 8, noise, 5160);
    caller.raw(call, 8, noise.left(160), 0x80000000u);
    caller.raw(call, 8, noise.left(160), 400000); // far ahead of the stream
    caller.raw(call, 101, noise.left(3), 9000);
    caller.raw(call, 101, QByteArray("\xFA\x80\x00\xA0", 4), 9160);
    caller.raw(call, 127, noise.left(300), 9320);
    caller.raw(call, 0, noise.left(160), 9480);
    collect(500, [&](const _cmsg& m) { EXPECT_FALSE(m.Command == CAPI_FACILITY && m.Subcommand == CAPI_IND); });

    const std::vector<int16_t> spoken = quantized(Law::ALaw, 8000, 3);
    caller.play(call, spoken);
    const std::vector<int16_t> heard = capictl::decodeBlock(Law::ALaw, collect(2500));
    EXPECT_GE(findRun(heard, spoken), 0);
    caller.hangUp(call);
    expectClearing(NormalClearing);
}

} // namespace
