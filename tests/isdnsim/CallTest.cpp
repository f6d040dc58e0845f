// Whole calls between the real libcapi20 and the simulator: audio both ways, keys, clearing, several
// applications, line pace.
#include "CapiClient.h"
#include "IsdnSimFixture.h"
#include "Oracle.h"

#include <QCoreApplication>
#include <QProcess>
#include <deque>
#include <gtest/gtest.h>

using isdnsim::IsdnSimFixture;
using capictl::Law;
using capictl::TranscriptLine;

namespace {

// 80000 is 78 full 1024-byte blocks (79872 bytes) plus one block of 128 bytes, so the client sends
// 79 blocks.
constexpr int AudioBytes = 80000; // ten seconds of line

// One run of the full call: a name used as the test suffix, the line law both sides use, and which
// side clears.
struct FullCallCase {
    const char* name;
    Law law;
    // True clears through sim.hangup and expects reason 0x3490 back; false sends DISCONNECT_REQ
    // from the application and expects reason 0.
    bool callerHangsUp;
};

class FullCall : public testing::TestWithParam<FullCallCase> {};

// Ten seconds of audio each way bit for bit, keys as facility indications and then in-band, and the
// clearing by either side.
TEST_P(FullCall, CarriesAudioKeysAndClearing)
{
    const FullCallCase& param = GetParam();
    IsdnSimFixture sim;
    IsdnSimFixture::Options options;
    options.lockstep = true; // every block and key in its place, however slowly this client runs
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    // Different seeds give each direction its own reproducible stream, so audio that crossed in
    // the wrong direction cannot match either expectation.
    const QByteArray callerCodes = oracle::randomCodes(param.law, AudioBytes, 1);
    const QByteArray clientCodes = oracle::randomCodes(param.law, AudioBytes, 2);
    const QString callerWave = sim.folder() + "/caller.wav";
    // The simulator gets the caller audio as decoded samples in a WAVE file, but the check below
    // compares raw codes, so the simulator must turn those samples back into exactly these codes.
    ASSERT_TRUE(oracle::writeWave(callerWave, oracle::decode(param.law, callerCodes)));

    ASSERT_EQ(capi20_isinstalled(), 0u);
    unsigned char profile[64] = {};
    // Profile words are little-endian, hence low byte | high byte << 8.
    ASSERT_EQ(capi20_get_profile(1, profile), 0u);
    EXPECT_EQ(profile[0] | profile[1] << 8, 1); // controllers
    EXPECT_EQ(profile[2] | profile[3] << 8, 2); // B channels
    EXPECT_EQ(profile[4], 0x19);                // internal controller, DTMF, supplementary services
    CapiClient client;
    ASSERT_EQ(client.registerResult(), 0u);
    // The simulator hands out application ids from its own range; an id inside it shows the
    // registration reached this simulator.
    EXPECT_GE(int(client.id()), sim.firstApplId());
    EXPECT_LE(int(client.id()), sim.lastApplId());
    client.listen();
    const auto listenConf = client.expect(CAPI_LISTEN, CAPI_CONF);
    ASSERT_TRUE(listenConf);
    EXPECT_EQ(listenConf->Info, 0);

    // Keys 1 and 2 fall inside the ten seconds of audio, # and 5 after it; hangup=never leaves
    // clearing to the loop below.
    const int call = sim.placeCall(QStringLiteral("called=4711 calling=301234567 ton=national law=%1 audio=%2 "
                                                  "keys=1@2000,2@2500,#@10200,5@10500 hangup=%3")
                                       .arg(capictl::lawName(param.law), callerWave, "never"));
    ASSERT_GT(call, 0) << qPrintable(sim.errorString());
    const auto offered = client.expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->CIPValue, 1);
    EXPECT_EQ(structContent(offered->CalledPartyNumber), QByteArray("\x81" "4711"));
    EXPECT_EQ(structContent(offered->CallingPartyNumber), QByteArray("\x21\x80" "301234567"));
    EXPECT_EQ(structContent(offered->BC).toHex(), param.law == Law::ALaw ? "8090a3" : "8090a2");
    const _cdword plci = offered->adr.adrPLCI;
    // answer runs the whole exchange from CONNECT_RESP to CONNECT_B3_ACTIVE_IND; 0 means one of
    // its steps timed out.
    const _cdword ncci = client.answer(*offered);
    ASSERT_NE(ncci, 0u);
    // With DTMF listening on, the first keys arrive as FACILITY_IND instead of as tones in the
    // audio.
    ASSERT_EQ(client.dtmfListen(plci, true), 0u);

    QByteArray received;
    QString facilityKeys;
    int sent = 0;
    int outstanding = 0;
    bool hungUp = false;
    std::optional<_cword> reason;
    // The loop ends only on DISCONNECT_IND; each pass first tops up the send window, then handles
    // exactly one incoming message.
    while (!reason) {
        // At most 7 requests unconfirmed, the client's default maxBlocks, so none is refused for
        // the window.
        while (outstanding < 7 && sent < clientCodes.size()) {
            const QByteArray block = clientCodes.mid(sent, 1024);
            // The handle is the block index, 0 to 78 for 80000 bytes.
            ASSERT_EQ(client.sendData(ncci, block, static_cast<_cword>(sent / 1024)), 0u);
            sent += block.size();
            ++outstanding;
        }
        // get waits its default five seconds; in lockstep the line waits for this client, so that
        // long a silence means the call stalled.
        const auto m = client.get();
        ASSERT_TRUE(m) << "the line went quiet";
        // Command and subcommand packed into one int, so each branch compares a single value.
        const int kind = m->Command << 8 | m->Subcommand;
        if (kind == (CAPI_DATA_B3 << 8 | CAPI_IND)) {
            received += client.data();
            client.respond(*m);
            const bool allSent = sent == clientCodes.size() && outstanding == 0;
            // Whoever ends the call does so once everything has crossed the line, however slowly
            // this client ran on a busy machine.
            if (!hungUp && allSent && received.size() >= 88 * 1024) {
                // 88 * 1024 = 90112 bytes is 11.264 s of line, past key 5 sent at 10500 ms, so
                // both in-band keys have arrived before anyone clears; hungUp keeps it to a single
                // clearing.
                if (param.callerHangsUp) ASSERT_TRUE(sim.hangup(call, 0x3490));
                else client.disconnect(plci);
                hungUp = true;
            }
        } else if (kind == (CAPI_DATA_B3 << 8 | CAPI_CONF)) {
            EXPECT_EQ(m->Info, 0);
            // Each confirmation frees one place in the window for the next top-up.
            --outstanding;
        } else if (kind == (CAPI_FACILITY << 8 | CAPI_IND)) {
            facilityKeys += QString::fromLatin1(structContent(m->FacilityIndicationParameter));
            client.respond(*m);
            // After keys 1 and 2 listening stops, so # and 5 reach the application only as tones
            // in the audio.
            if (facilityKeys.size() == 2) {
                ASSERT_EQ(client.dtmfListen(plci, false), 0u);
            }
        } else if (kind == (CAPI_FACILITY << 8 | CAPI_CONF) || kind == (CAPI_DISCONNECT << 8 | CAPI_CONF)) {
            EXPECT_EQ(m->Info, 0);
        } else if (kind == (CAPI_DISCONNECT_B3 << 8 | CAPI_IND)) {
            // The B3 connection goes down before the call itself; this indication is only
            // answered.
            client.respond(*m);
        } else if (kind == (CAPI_DISCONNECT << 8 | CAPI_IND)) {
            // Setting reason ends the loop after this pass.
            reason = m->Reason;
            client.respond(*m);
        } else {
            // Any other message fails the test, but the loop goes on until the call is cleared.
            ADD_FAILURE() << "unexpected " << capi_cmd2str(m->Command, m->Subcommand);
        }
    }

    EXPECT_EQ(*reason, param.callerHangsUp ? 0x3490 : 0);
    EXPECT_EQ(facilityKeys, "12");
    ASSERT_GE(received.size(), 88 * 1024);
    // The first 80000 bytes must be the caller's codes exactly; what follows carries the in-band
    // tones.
    EXPECT_TRUE(received.left(AudioBytes) == callerCodes) << "caller audio differs";
    // A DTMF detector run over the decoded bytes after the audio must hear # then 5, the keys sent
    // while listening was off.
    EXPECT_EQ(oracle::detectKeys(oracle::decode(param.law, received.mid(AudioBytes))), "#5");
    // The transcript END line for this call names which side cleared.
    const auto end = sim.waitFor("END", {{"call", QString::number(call)}});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->value("by"), param.callerHangsUp ? "caller" : "app");
    // The simulator records what the application sent as a WAVE file; it must equal the decoded
    // client codes sample for sample.
    EXPECT_TRUE(oracle::readWave(sim.wavePath(call)) == oracle::decode(param.law, clientCodes))
        << "the audio the application sent differs";
}

// Each law is paired with one clearing side; the lambda turns the case name into the test name
// suffix.
INSTANTIATE_TEST_SUITE_P(Laws, FullCall,
                         testing::Values(FullCallCase{"ALawCallerHangsUp", Law::ALaw, true},
                                         FullCallCase{"ULawClientHangsUp", Law::ULaw, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two applications listening for the same call.
class TwoApplications : public testing::Test {
protected:
    // Both clients register and listen, then one call is placed; each must get its own
    // CONNECT_IND, both naming the same PLCI.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        first = std::make_unique<CapiClient>();
        second = std::make_unique<CapiClient>();
        for (CapiClient* client : {first.get(), second.get()}) {
            ASSERT_EQ(client->registerResult(), 0u);
            client->listen();
            ASSERT_TRUE(client->expect(CAPI_LISTEN, CAPI_CONF));
        }
        // hangup=1s clears an answered call, while ring=2s with ringreason ends one nobody
        // answers; each test below takes one of these paths.
        call = sim.placeCall("called=4711 calling=0301234 hangup=1s ring=2s ringreason=0x3493");
        ASSERT_GT(call, 0);
        const auto a = first->expect(CAPI_CONNECT, CAPI_IND);
        const auto b = second->expect(CAPI_CONNECT, CAPI_IND);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->adr.adrPLCI, b->adr.adrPLCI) << "one PLCI per call";
        // The offers are copied so each test can answer with their message numbers and PLCI.
        offerFirst = *a;
        offerSecond = *b;
    }

    // The next DISCONNECT_IND of the client, answered; its reason or -1.
    static int disconnectReason(CapiClient& client)
    {
        // expect skips other messages on the way; -1 tells a timeout apart from any real reason, 0
        // included.
        const auto indication = client.expect(CAPI_DISCONNECT, CAPI_IND);
        if (!indication) return -1;
        client.respond(*indication);
        return indication->Reason;
    }

    IsdnSimFixture sim;
    std::unique_ptr<CapiClient> first;
    std::unique_ptr<CapiClient> second;
    int call = 0;
    _cmsg offerFirst;
    _cmsg offerSecond;
};

TEST_F(TwoApplications, OneIgnoresTheOtherTakesTheCall)
{
    // Reject 1 ignores the call: the ignoring application gets its own DISCONNECT_IND with reason
    // 0 while the call stays offered to the first.
    second->connectResp(offerSecond, 1);
    EXPECT_EQ(disconnectReason(*second), 0);
    ASSERT_NE(first->answer(offerFirst), 0u);
    EXPECT_EQ(disconnectReason(*first), 0x3490) << "the caller hangs up after a second";
    ASSERT_TRUE(sim.waitFor("END", {{"call", QString::number(call)}, {"by", "caller"}}));
    // A 200 ms wait that yields nothing shows no more messages for this call reach the second
    // application.
    EXPECT_FALSE(second->get(200)) << "the ignoring application hears no more of the call";
}

TEST_F(TwoApplications, AnUndecidedApplicationLosesTheCall)
{
    ASSERT_NE(first->answer(offerFirst), 0u);
    // Once one application answers, another still holding the offer loses it at once, before it
    // has said anything.
    EXPECT_EQ(disconnectReason(*second), 0x3304); // another application got that call
    // This answer comes after the call went elsewhere; the simulator logs it with an error field,
    // checked below.
    second->connectResp(offerSecond, 0);
    EXPECT_EQ(disconnectReason(*first), 0x3490);
    EXPECT_TRUE(sim.waitFor([](const TranscriptLine& line) {
        return line.name == "CONNECT_RESP" && line.fields.contains("error");
    })) << "a late answer is refused";
}

TEST_F(TwoApplications, AnUnansweredCallRingsUntilItsTimeOut)
{
    _cmsg alert;
    // The same message is put by both clients: put rewrites ApplId each time, and the message
    // number filled in on the first put stays for the second.
    capi_fill_ALERT_REQ(&alert, 0, 0, offerFirst.adr.adrPLCI, nullptr, nullptr, nullptr, nullptr, nullptr);
    first->put(alert);
    auto conf = first->expect(CAPI_ALERT, CAPI_CONF);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->Info, 0);
    second->put(alert);
    conf = second->expect(CAPI_ALERT, CAPI_CONF);
    ASSERT_TRUE(conf);
    // Only the first alert is accepted; the second gets a nonzero Info, yet the call keeps ringing
    // for both.
    EXPECT_EQ(conf->Info, 0x0003); // alert already sent by another application
    // With nobody answering, the call ends after ring=2s and both applications get the ringreason
    // 0x3493.
    EXPECT_EQ(disconnectReason(*first), 0x3493);
    EXPECT_EQ(disconnectReason(*second), 0x3493);
    const auto end = sim.waitFor("END", {{"call", QString::number(call)}});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->value("by"), "timeout");
}

// The supplementary services the profile announces, and parking a call, which clears it.
TEST(Facilities, ReportServicesAndParkTheCall)
{
    IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    CapiClient client;
    ASSERT_EQ(client.registerResult(), 0u);
    // Static so the buffer outlives the _cmsg, which only points at it.
    static QByteArray getServices = makeStruct(QByteArray("\x00\x00\x00", 3));
    _cmsg m;
    // Selector 3 addressed to controller 1, not to a call, asks which supplementary services
    // exist.
    capi_fill_FACILITY_REQ(&m, 0, 0, 1, 3, reinterpret_cast<unsigned char*>(getServices.data()));
    client.put(m);
    const auto services = client.expect(CAPI_FACILITY, CAPI_CONF);
    ASSERT_TRUE(services);
    EXPECT_EQ(services->Info, 0);
    // Function 0, then info 0 and the services mask: hold/retrieve and terminal portability.
    EXPECT_EQ(structContent(services->FacilityConfirmationParameter).toHex(), "000006000003000000");

    client.listen();
    ASSERT_TRUE(client.expect(CAPI_LISTEN, CAPI_CONF));
    const int call = sim.placeCall("called=1 hangup=never");
    const auto offered = client.expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(offered);
    ASSERT_NE(client.answer(*offered), 0u);
    // Static for the same reason as above; this request names the call by its PLCI instead of the
    // controller.
    static QByteArray suspend = makeStruct(QByteArray("\x04\x00\x02\x01" "1", 5)); // call identity "1"
    capi_fill_FACILITY_REQ(&m, 0, 0, offered->adr.adrPLCI, 3, reinterpret_cast<unsigned char*>(suspend.data()));
    client.put(m);
    const auto conf = client.expect(CAPI_FACILITY, CAPI_CONF);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->Info, 0);
    // The confirmation only accepts the request; the outcome comes as a separate FACILITY_IND,
    // after which the call is cleared.
    const auto parked = client.expect(CAPI_FACILITY, CAPI_IND);
    ASSERT_TRUE(parked);
    EXPECT_EQ(structContent(parked->FacilityIndicationParameter).toHex(), "0400020000");
    client.respond(*parked);
    const auto cleared = client.expect(CAPI_DISCONNECT, CAPI_IND);
    ASSERT_TRUE(cleared);
    client.respond(*cleared);
    // The transcript records the park under identity "1" and an END by park rather than by either
    // side.
    EXPECT_TRUE(sim.waitFor("PARK", {{"call", QString::number(call)}, {"identity", "1"}}));
    EXPECT_TRUE(sim.waitFor("END", {{"call", QString::number(call)}, {"by", "park"}}));
}

// One pacing run: simulator speed, caller block size in bytes, and the client's maxBlocks window.
struct PacingCase {
    const char* name;
    double speed;
    int block;
    unsigned window;
};

class Pacing : public testing::TestWithParam<PacingCase> {};

// Read from the transcript: the caller's blocks leave at the air time of the audio, the application's
// blocks are confirmed after theirs, and no more than the window is ever outstanding. The line waits
// for this client's answers, so a busy machine changes none of it.
TEST_P(Pacing, FollowsTheAirTimeOfTheBlocks)
{
    const PacingCase& param = GetParam();
    IsdnSimFixture sim;
    IsdnSimFixture::Options options;
    options.speed = param.speed;
    options.lockstep = true;
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    // Registered with maxBlocks equal to the window, so a request beyond the window is refused.
    CapiClient client(1, param.window, 1024);
    ASSERT_EQ(client.registerResult(), 0u);
    client.listen();
    ASSERT_TRUE(client.expect(CAPI_LISTEN, CAPI_CONF));
    ASSERT_GT(sim.placeCall(QStringLiteral("called=1 block=%1 hangup=3s").arg(param.block)), 0);
    const auto offered = client.expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(offered);
    const _cdword ncci = client.answer(*offered);
    ASSERT_NE(ncci, 0u);

    // One block more than the window at once: the last one is refused. The first caller block is
    // still unanswered, so they all reach the line at the same instant.
    const QByteArray block(1024, '\x55');
    unsigned outstanding = 0;
    int refused = 0;
    // window + 1 requests with handles 0 to window, e.g. 8 requests for window 7.
    for (unsigned i = 0; i <= param.window; ++i) client.sendData(ncci, block, static_cast<_cword>(i));
    // Every request, the refused one included, gets a DATA_B3_CONF, so all window + 1 count as
    // outstanding.
    outstanding = param.window + 1;
    // Later handles start at 100 so they never repeat the first burst's handles.
    _cword handle = 100;
    for (;;) {
        const auto m = client.get();
        ASSERT_TRUE(m);
        if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_IND) {
            client.respond(*m);
        } else if (m->Command == CAPI_DATA_B3 && m->Subcommand == CAPI_CONF) {
            // Info 0x1103 is counted as the refusal; its CONF still frees a place.
            refused += m->Info == 0x1103;
            --outstanding;
            // Refilling to the window after each confirmation keeps application blocks queued
            // until the call is cleared.
            for (; outstanding < param.window; ++outstanding) client.sendData(ncci, block, handle++);
        } else if (m->Command == CAPI_DISCONNECT_B3 && m->Subcommand == CAPI_IND) {
            client.respond(*m);
        } else if (m->Command == CAPI_DISCONNECT && m->Subcommand == CAPI_IND) {
            client.respond(*m);
            break;
        }
    }
    // Exactly one refusal: the burst's extra block, since the refills never go past the window.
    EXPECT_EQ(refused, 1);

    const QList<TranscriptLine> lines = sim.lines();
    qint64 t0 = -1;
    qint64 lineFree = 0;
    qint64 blocks = 0; // caller blocks sent
    int confirmations = 0;
    std::deque<TranscriptLine> accepted;
    for (const TranscriptLine& line : lines) {
        // Only this application's lines and lines marked '*' are checked, so other traffic in the
        // transcript is ignored.
        if (line.appl != int(client.id()) && line.dir != '*') continue;
        // t0, when the B3 connection became active, is the reference for caller block departures.
        if (line.name == "CONNECT_B3_ACTIVE_IND") t0 = line.us;
        EXPECT_FALSE(line.name == "DROP" && line.fields.contains("block")) << "a caller block lost";
        if (line.name == "DATA_B3_IND") {
            const qint64 index = line.number("block");
            EXPECT_EQ(index, blocks) << "blocks in order";
            // Each line byte lasts 125 µs at 8000 a second; with 1024-byte blocks, block 3 leaves
            // at t0 + 3 × 128000 µs = t0 + 384 ms.
            EXPECT_EQ(line.us, t0 + index * param.block * 125) << "caller block " << index;
            blocks = index + 1;
        } else if (line.name == "DATA_B3_REQ" && !line.fields.contains("error")) {
            // accepted holds unconfirmed requests oldest first, the order the line carries them.
            accepted.push_back(line);
            EXPECT_LE(accepted.size(), param.window) << "more than the window outstanding";
        } else if ((line.name == "DATA_B3_CONF" && line.value("info") == "0x0000") ||
                   (line.name == "DROP" && line.fields.contains("handle"))) {
            // Confirmed at the end of its air time, or cleared by the hang-up before that.
            ASSERT_FALSE(accepted.empty());
            const TranscriptLine request = accepted.front();
            accepted.pop_front();
            EXPECT_EQ(request.value("handle"), line.value("handle"));
            // A block starts once it is sent and the previous one is done; e.g. a 1024-byte
            // request at 50 ms with the line free since 20 ms ends at 50 + 128 = 178 ms.
            lineFree = std::max(request.us, lineFree) + request.number("len") * 125;
            if (line.name == "DROP") {
                // A dropped block was cleared before its air time ended.
                EXPECT_LT(line.us, lineFree);
            } else {
                EXPECT_EQ(line.us, lineFree) << "confirmation " << confirmations;
                ++confirmations;
            }
        }
    }
    EXPECT_TRUE(accepted.empty()) << "every accepted block is confirmed or dropped";
    // Three seconds of line: caller blocks and confirmed blocks both fill it.
    EXPECT_EQ(blocks, (3000 * 8 + param.block - 1) / param.block);
    // Three seconds are 24000 bytes, so the caller sends ceil(24000 / 1024) = 24 or ceil(24000 /
    // 512) = 47 blocks; ten confirmed 1024-byte application blocks fill 1.28 s of line.
    EXPECT_GE(confirmations, 10) << "most of the three seconds carry the application's blocks";
}

// The cases differ in caller block size and window, so departure times and the refusal are checked
// at two settings.
INSTANTIATE_TEST_SUITE_P(Speeds, Pacing,
                         testing::Values(PacingCase{"Speed10Block1024Window7", 10, 1024, 7},
                                         PacingCase{"Speed10Block512Window3", 10, 512, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Simulators and their clients side by side, as parallel CTest runs them: each test process has its
// own home, simulator and application ids.
TEST(ParallelInstances, DoNotDisturbEachOther)
{
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i) {
        auto run = std::make_unique<QProcess>();
        run->setProcessChannelMode(QProcess::MergedChannels);
        // Each child reruns this test binary limited to the FullCall cases, so three simulators
        // and their clients run at once.
        run->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Laws/FullCall.*"});
        runs.push_back(std::move(run));
    }
    for (auto& run : runs) {
        // 100 s per child; with merged channels a failure shows the last 3000 characters of the
        // child's output.
        ASSERT_TRUE(run->waitForFinished(100000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAll().right(3000).toStdString();
    }
}

} // namespace
