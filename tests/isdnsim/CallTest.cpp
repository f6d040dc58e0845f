// Whole calls between the real libcapi20 and the simulator: audio both ways, keys, clearing, several
// applications, line pace.
#include "CapiClient.h"
#include "IsdnSimFixture.h"
#include "Oracle.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

using isdnsim::IsdnSimFixture;
using isdnsim::Law;
using isdnsim::TranscriptLine;

namespace {

constexpr int AudioBytes = 80000; // ten seconds of line

_cmsg connectResp(const _cmsg& indication, _cword reject)
{
    _cmsg answer;
    capi_fill_CONNECT_RESP(&answer, 0, indication.Messagenumber, indication.adr.adrPLCI, reject, 1, 1, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return answer;
}

// Accepts the offered call and brings the B3 connection up; returns the NCCI (0 on failure).
_cdword answer(CapiClient& client, const _cmsg& indication)
{
    _cmsg message = connectResp(indication, 0);
    client.put(message);
    const auto active = client.expect(CAPI_CONNECT_ACTIVE, CAPI_IND);
    if (!active) return 0;
    client.respond(*active);
    const auto b3 = client.expect(CAPI_CONNECT_B3, CAPI_IND);
    if (!b3) return 0;
    capi_fill_CONNECT_B3_RESP(&message, 0, b3->Messagenumber, b3->adr.adrNCCI, 0, nullptr);
    client.put(message);
    const auto b3Active = client.expect(CAPI_CONNECT_B3_ACTIVE, CAPI_IND);
    if (!b3Active) return 0;
    client.respond(*b3Active);
    return b3->adr.adrNCCI;
}

unsigned sendData(CapiClient& client, _cdword ncci, const QByteArray& block, _cword handle)
{
    _cmsg message;
    capi_fill_DATA_B3_REQ(&message, 0, 0, ncci, reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())),
                          static_cast<_cword>(block.size()), handle, 0);
    return client.put(message);
}

unsigned dtmfListen(CapiClient& client, _cdword plci, bool on)
{
    static QByteArray start = makeStruct(QByteArray("\x01\x00\x28\x00\x28\x00\x00", 7));
    static QByteArray stop = makeStruct(QByteArray("\x02\x00\x28\x00\x28\x00\x00", 7));
    _cmsg message;
    capi_fill_FACILITY_REQ(&message, 0, 0, plci,
                           1, reinterpret_cast<unsigned char*>((on ? start : stop).data()));
    return client.put(message);
}

void hangUp(CapiClient& client, _cdword plci)
{
    _cmsg message;
    capi_fill_DISCONNECT_REQ(&message, 0, 0, plci, nullptr, nullptr, nullptr, nullptr);
    client.put(message);
}

struct FullCallCase {
    const char* name;
    Law law;
    bool callerHangsUp;
};

class FullCall : public testing::TestWithParam<FullCallCase> {};

// Ten seconds of audio each way bit for bit, keys as facility indications and then in-band, and the
// clearing by either side.
TEST_P(FullCall, CarriesAudioKeysAndClearing)
{
    const FullCallCase& param = GetParam();
    IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    const QByteArray callerCodes = oracle::randomCodes(param.law, AudioBytes, 1);
    const QByteArray clientCodes = oracle::randomCodes(param.law, AudioBytes, 2);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(oracle::writeWave(callerWave, oracle::decode(param.law, callerCodes)));

    ASSERT_EQ(capi20_isinstalled(), 0u);
    unsigned char profile[64] = {};
    ASSERT_EQ(capi20_get_profile(1, profile), 0u);
    EXPECT_EQ(profile[0] | profile[1] << 8, 1); // controllers
    EXPECT_EQ(profile[2] | profile[3] << 8, 2); // B channels
    EXPECT_EQ(profile[4], 0x19);                // internal controller, DTMF, supplementary services
    CapiClient client;
    ASSERT_EQ(client.registerResult(), 0u);
    EXPECT_GE(int(client.id()), sim.firstApplId());
    EXPECT_LE(int(client.id()), sim.lastApplId());
    client.listen();
    const auto listenConf = client.expect(CAPI_LISTEN, CAPI_CONF);
    ASSERT_TRUE(listenConf);
    EXPECT_EQ(listenConf->Info, 0);

    const int call = sim.placeCall(QStringLiteral("called=4711 calling=301234567 ton=national law=%1 audio=%2 "
                                                  "keys=1@2000,2@2500,#@10200,5@10500 hangup=%3")
                                       .arg(isdnsim::lawName(param.law), callerWave,
                                            param.callerHangsUp ? "12s" : "never"));
    ASSERT_GT(call, 0) << qPrintable(sim.errorString());
    const auto offered = client.expect(CAPI_CONNECT, CAPI_IND);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->CIPValue, 1);
    EXPECT_EQ(structContent(offered->CalledPartyNumber), QByteArray("\x81" "4711"));
    EXPECT_EQ(structContent(offered->CallingPartyNumber), QByteArray("\x21\x80" "301234567"));
    EXPECT_EQ(structContent(offered->BC).toHex(), param.law == Law::ALaw ? "8090a3" : "8090a2");
    const _cdword plci = offered->adr.adrPLCI;
    const _cdword ncci = answer(client, *offered);
    ASSERT_NE(ncci, 0u);
    ASSERT_EQ(dtmfListen(client, plci, true), 0u);

    QByteArray received;
    QString facilityKeys;
    int sent = 0;
    int outstanding = 0;
    bool hungUp = false;
    std::optional<_cword> reason;
    while (!reason) {
        while (outstanding < 7 && sent < clientCodes.size()) {
            const QByteArray block = clientCodes.mid(sent, 1024);
            ASSERT_EQ(sendData(client, ncci, block, static_cast<_cword>(sent / 1024)), 0u);
            sent += block.size();
            ++outstanding;
        }
        const auto m = client.get();
        ASSERT_TRUE(m) << "the line went quiet";
        const int kind = m->Command << 8 | m->Subcommand;
        if (kind == (CAPI_DATA_B3 << 8 | CAPI_IND)) {
            received += client.data();
            client.respond(*m);
            const bool allSent = sent == clientCodes.size() && outstanding == 0;
            if (!param.callerHangsUp && !hungUp && allSent && received.size() >= 88 * 1024) {
                hangUp(client, plci);
                hungUp = true;
            }
        } else if (kind == (CAPI_DATA_B3 << 8 | CAPI_CONF)) {
            EXPECT_EQ(m->Info, 0);
            --outstanding;
        } else if (kind == (CAPI_FACILITY << 8 | CAPI_IND)) {
            facilityKeys += QString::fromLatin1(structContent(m->FacilityIndicationParameter));
            client.respond(*m);
            if (facilityKeys.size() == 2) {
                ASSERT_EQ(dtmfListen(client, plci, false), 0u);
            }
        } else if (kind == (CAPI_FACILITY << 8 | CAPI_CONF) || kind == (CAPI_DISCONNECT << 8 | CAPI_CONF)) {
            EXPECT_EQ(m->Info, 0);
        } else if (kind == (CAPI_DISCONNECT_B3 << 8 | CAPI_IND)) {
            client.respond(*m);
        } else if (kind == (CAPI_DISCONNECT << 8 | CAPI_IND)) {
            reason = m->Reason;
            client.respond(*m);
        } else {
            ADD_FAILURE() << "unexpected " << capi_cmd2str(m->Command, m->Subcommand);
        }
    }

    EXPECT_EQ(*reason, param.callerHangsUp ? 0x3490 : 0);
    EXPECT_EQ(facilityKeys, "12");
    ASSERT_GE(received.size(), 88 * 1024);
    EXPECT_TRUE(received.left(AudioBytes) == callerCodes) << "caller audio differs";
    EXPECT_EQ(oracle::detectKeys(oracle::decode(param.law, received.mid(AudioBytes))), "#5");
    const auto end = sim.waitFor("END", {{"call", QString::number(call)}});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->value("by"), param.callerHangsUp ? "caller" : "app");
    EXPECT_TRUE(oracle::readWave(sim.wavePath(call)) == oracle::decode(param.law, clientCodes))
        << "the audio the application sent differs";
}

INSTANTIATE_TEST_SUITE_P(Laws, FullCall,
                         testing::Values(FullCallCase{"ALawCallerHangsUp", Law::ALaw, true},
                                         FullCallCase{"ULawClientHangsUp", Law::ULaw, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
