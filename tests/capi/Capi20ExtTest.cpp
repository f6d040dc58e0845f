// Messages, decoding and dispatch of the CAPI component, through the real fetch path of the stand-in
// library. Every message the component builds is also taken apart and put together again by
// libcapi20's own converter, as an independent check that it is well-formed CAPI 2.0.
#include "CapiTestSupport.h"

#include "support/ScriptedDialogs.h"

#include <QtEndian>
#include <capiutils.h>
#include <cstring>
#include <memory>

namespace {

// libcapi20's decoder takes the message apart; its fields go to check. Where libcapi20's own form of
// the message is the same, encoding them again must give the message back byte for byte.
void expectWellFormed(const QByteArray& msg, const char* what, const std::function<void(const _cmsg&)>& check,
                      bool canonical)
{
    // The libcapi20 converters work on raw buffers; the message is copied into a zero-filled array
    // so bytes past msg.size() read as zero, and out receives the form libcapi20 encodes again.
    std::array<unsigned char, 2176> in{}, out{};
    std::memcpy(in.data(), msg.constData(), size_t(msg.size()));
    _cmsg cmsg;
    // Zeroed first so fields the decoder leaves alone compare as 0 and null struct pointers give
    // an empty cstruct().
    std::memset(&cmsg, 0, sizeof cmsg);
    capi_message2cmsg(&cmsg, in.data());
    // The CAPI header is little-endian: bytes 0–1 total length, 2–3 ApplId, 4 command, 5
    // subcommand, 6–7 message number; "0D 00 01 00 01 80 26 00" is length 13, ApplId 1, command
    // 0x01, subcommand 0x80, number 0x26.
    EXPECT_EQ(cmsg.Command, quint8(msg[4])) << what;
    EXPECT_EQ(cmsg.Subcommand, quint8(msg[5])) << what;
    EXPECT_EQ(cmsg.ApplId, qFromLittleEndian<quint16>(msg.constData() + 2)) << what;
    EXPECT_EQ(cmsg.Messagenumber, qFromLittleEndian<quint16>(msg.constData() + 6)) << what;
    // From here each failing expectation inside check names the message it came from.
    SCOPED_TRACE(what);
    check(cmsg);
    // Messages that libcapi20 writes in another form stop after the field checks.
    if (!canonical) return;
    capi_cmsg2message(&cmsg, out.data());
    // The re-encoded length comes from the first word of out itself, so a shorter or longer
    // encoding shows up as a differing hex string.
    const QByteArray again(reinterpret_cast<const char*>(out.data()), qFromLittleEndian<quint16>(out.data()));
    EXPECT_EQ(hexText(again), hexText(msg)) << what << ": libcapi20 encodes it differently";
}

// Turns a libcapi20 struct pointer, length byte first, into its content alone: a pointer to 07 01
// 00 28 00 28 00 00 gives the seven content bytes, and a null pointer an empty array.
QByteArray cstruct(const _cstruct s)
{
    return s ? QByteArray(reinterpret_cast<const char*>(s) + 1, s[0]) : QByteArray();
}

// A CONNECT_IND for PLCI 0x101, CIP 16, with the given called and calling party number structs (hex,
// length byte included) and the rest.
QByteArray connectInd(quint16 number, const char* called, const char* calling,
                      const char* rest = "00 00 03 80 90 A3 00 00 00", quint32 plci = 0x101)
{
    // The PLCI becomes four little-endian bytes in hex: 0x101 gives "00000101", the bytes 00 00 01
    // 01, reversed 01 01 00 00, so the message starts "01010000", followed by CIP value 16 as
    // "1000".
    QByteArray params = QByteArray::number(plci, 16).rightJustified(8, '0');
    params = QByteArray::fromHex(params);
    std::reverse(params.begin(), params.end());
    return capiMsg(CapiCmd::CONNECT, CapiCmd::IND, number,
                   (params.toHex() + " 1000 " + called + " " + calling + " " + rest).constData());
}

// Controller address 1 and Info 0: a successful LISTEN_CONF.
const QByteArray listenConf = capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 1, "01000000 0000");
// Called number: length 4, type octet 0x81, digits "123". Calling number: length 6, type 0x21,
// octet 0x80, digits "3012"; the tests expect them decoded as "123" and "03012".
const QByteArray connectIndCall = connectInd(0x21, "04 81 31 32 33", "06 21 80 33 30 31 32");
// In these indications "01010000" addresses PLCI 0x101 and "01010100" NCCI 0x10101, the ids
// takeCall leaves the component with.
const QByteArray connectActiveInd = capiMsg(CapiCmd::CONNECT_ACTIVE, CapiCmd::IND, 0x22, "01010000 00 00 00");
const QByteArray connectB3Ind = capiMsg(CapiCmd::CONNECT_B3, CapiCmd::IND, 0x23, "01010100 00");
const QByteArray connectB3ActiveInd = capiMsg(CapiCmd::CONNECT_B3_ACTIVE, CapiCmd::IND, 0x24, "01010100 00");
// Data field 0, data length 4, data handle 5, flags 0 and a zero 64-bit field; receive() supplies
// the data bytes.
const QByteArray dataB3Ind =
    capiMsg(CapiCmd::DATA_B3, CapiCmd::IND, 0x25, "01010100 00000000 0400 0500 0000 0000000000000000");
const QByteArray disconnectB3Ind = capiMsg(CapiCmd::DISCONNECT_B3, CapiCmd::IND, 0x26, "01010100 0000 00");
const QByteArray disconnectInd = capiMsg(CapiCmd::DISCONNECT, CapiCmd::IND, 0x27, "01010000 9034");

// Each test gets a component registered with an installed card and logging to tracePath, with
// RaiseError off so a failed send opens no dialog unless the test turns it on.
class Ext : public CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        installCard();
        capi = std::make_unique<TCapi20Ext>();
        capi->RaiseError = false;
        capi->setLogFile(tracePath);
        // Registration itself sends a FACILITY_REQ; clearing the puts afterwards leaves each test
        // only the messages it caused.
        ASSERT_TRUE(capi->Register());
        standin_clear_puts();
    }
    void TearDown() override
    {
        // Released before the object is destroyed and before CapiTest::TearDown runs.
        capi->Release();
        capi.reset();
        CapiTest::TearDown();
    }
    // Passes a message, and for DATA_B3_IND its data, through the library's fetch path into capi.
    void receive(const QByteArray& msg, const QByteArray& data = {}) { deliver(*capi, msg, data); }
    // Handlers that answer as a call window does.
    void answerLikeACallWindow()
    {
        // Accepts with Reject 0 and B protocols 1/1/0, the values the expected CONNECT_RESP bytes
        // carry.
        capi->OnConnectInd = [](TCapi20Ext* c, const TMsgConnectIndNew& m) { c->ConnectResp(0, 1, 1, 0, m); };
        capi->OnConnectB3Ind = [](TCapi20Ext* c, PMsgConnectB3Ind m) { c->ConnectB3Resp(0, m); };
        capi->OnConnectB3ActiveInd = [](TCapi20Ext* c, PMsgConnectB3ActiveInd m) {
            c->ConnectB3ActiveResp(m);
        };
        capi->OnDataB3Ind = [](TCapi20Ext* c, PMsgDataB3Ind m) {
            // Answers with the indication's own handle and message number, so the response pairs
            // with that DATA_B3_IND.
            c->DataB3Rsp(m->DataHandle, m->Header.MsgNumber);
        };
        capi->OnDisconnectInd = [](TCapi20Ext* c, PMsgDisconnectInd m) { c->DisconnectRsp(m); };
    }
    // Listening, then a call up to the B3 connection.
    void takeCall()
    {
        answerLikeACallWindow();
        // After these five the state is DConnect | BConnect with PLCI 0x101 and NCCI 0x10101.
        for (const QByteArray& msg :
             {listenConf, connectIndCall, connectActiveInd, connectB3Ind, connectB3ActiveInd})
            receive(msg);
        // The answers to those indications are dropped so a test sees only its own sends.
        standin_clear_puts();
    }
    // An empty array when nothing was sent, so a row expecting no answer compares against an empty
    // hex string.
    QByteArray lastPut() const { return puts().isEmpty() ? QByteArray() : puts().last(); }

    std::unique_ptr<TCapi20Ext> capi;
};

using TS = TCapiConnState;

} // namespace

// ---- messages the component builds ---------------------------------------------------------------------

TEST_F(Ext, EveryMessageMatchesItsLayoutAndLibcapi20ReadsItBack)
{
    takeCall(); // PLCI 0x101, NCCI 0x10101, [DConnect, BConnect]; requests numbered from 0x25 on
    static const char payload[4] = {1, 2, 3, 4};
    // Decoded from the same CONNECT_IND, so both ConnectResp rows answer PLCI 0x101 under its
    // message number 0x21.
    const TMsgConnectIndNew offered =
        capi->DecodeConnectInd(reinterpret_cast<PCapiMsg>(connectIndCall.constData()));
    auto at = [](const QByteArray& msg) { return reinterpret_cast<PCapiMsg>(msg.constData()); };
    // Indications for the response rows; RESET_B3 and T90 carry NCCIs 0x10102 and 0x10103, so
    // their rows show the response is addressed from the indication, not from the stored NCCI
    // 0x10101.
    const QByteArray facilityInd =
        capiMsg(CapiCmd::FACILITY, CapiCmd::IND, 0x31, "01010000 0100 03 02 31 32");
    const QByteArray infoInd = capiMsg(CapiCmd::INFO, CapiCmd::IND, 0x32, "01010000 1800 01 89");
    const QByteArray manufacturerInd =
        capiMsg(CapiCmd::MANUFACTURER, CapiCmd::IND, 0x33, "01000000 44434241 0102");
    const QByteArray resetB3Ind = capiMsg(CapiCmd::RESET_B3, CapiCmd::IND, 0x34, "02010100 00");
    const QByteArray t90Ind = capiMsg(CapiCmd::CONNECT_B3_T90_ACTIVE, CapiCmd::IND, 0x35, "03010100 00");
    // The pointer of the data request, as it must appear in the 64-bit data field.
    QByteArray pointer(8, '\0');
    qToLittleEndian<quint64>(quint64(reinterpret_cast<quintptr>(payload)), pointer.data());

    using Fields = std::function<void(const _cmsg&)>;
    // One message per row: the call that sends it, the exact bytes expected, the fields libcapi20
    // must read from them and whether libcapi20 encodes them back identically.
    struct Row {
        const char* what;
        std::function<void()> send;
        QByteArray expected;
        Fields fields;
        bool canonical = true; // libcapi20 writes the message in the same form
    } rows[] = {
        {"ListenReq", [&] { capi->ListenReq(0, 0x10012, 0); },
         hexBytes("1A 00 01 00 05 80 25 00 01 00 00 00 00 00 00 00 12 00 01 00 00 00 00 00 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrController, 1u);
             EXPECT_EQ(m.InfoMask, 0u);
             EXPECT_EQ(m.CIPmask, 0x10012u);
             EXPECT_EQ(m.CIPmask2, 0u);
         }},
        {"AlertReq", [&] { capi->AlertReq(); }, hexBytes("0D 00 01 00 01 80 26 00 01 01 00 00 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrPLCI, 0x101u); }},
        {"ConnectResp accept", [&] { capi->ConnectResp(0, 1, 1, 0, offered); },
         hexBytes("1C 00 01 00 02 83 21 00 01 01 00 00 00 00 09 01 00 01 00 00 00 00 00 00 00 00 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrPLCI, 0x101u);
             EXPECT_EQ(m.Reject, 0);
             EXPECT_EQ(m.B1protocol, 1);
             EXPECT_EQ(m.B2protocol, 1);
             EXPECT_EQ(m.B3protocol, 0);
         },
         false},
        {"DisconnectReq", [&] { capi->DisconnectReq(); }, hexBytes("0D 00 01 00 04 80 27 00 01 01 00 00 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrPLCI, 0x101u); }},
        {"DataB3Req", [&] { capi->DataB3Req(4, payload, 5); },
         hexBytes("1E 00 01 00 86 80 28 00 01 01 01 00 00 00 00 00 04 00 05 00 00 00") + pointer,
         [&](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrNCCI, 0x10101u);
             EXPECT_EQ(m.DataLength, 4);
             EXPECT_EQ(m.DataHandle, 5);
             EXPECT_EQ(m.Data64, quint64(reinterpret_cast<quintptr>(payload)));
         }},
        {"DataB3Rsp", [&] { capi->DataB3Rsp(6, 0x0125); },
         hexBytes("0E 00 01 00 86 83 25 01 01 01 01 00 06 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrNCCI, 0x10101u);
             EXPECT_EQ(m.DataHandle, 6);
         }},
        // DTMF: start listening, 40 ms tone and gap, no digits, no characteristics.
        {"FacilityReq DTMF", [&] { capi->FacilityReq(1, hexBytes("01 00 28 00 28 00 00")); },
         hexBytes("16 00 01 00 80 80 29 00 01 01 00 00 01 00 07 01 00 28 00 28 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrPLCI, 0x101u);
             EXPECT_EQ(m.FacilitySelector, 1);
             EXPECT_EQ(cstruct(m.FacilityRequestParameter), hexBytes("01 00 28 00 28 00 00"));
         }},
        // Suspend with call identity "1" (struct in struct).
        {"FacilityReq park", [&] { capi->FacilityReq(3, hexBytes("04 00 02 01 31")); },
         hexBytes("14 00 01 00 80 80 2A 00 01 01 00 00 03 00 05 04 00 02 01 31"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.FacilitySelector, 3);
             EXPECT_EQ(cstruct(m.FacilityRequestParameter), hexBytes("04 00 02 01 31"));
         }},
        {"ConnectActiveResp",
         [&] { capi->ConnectActiveResp(reinterpret_cast<PMsgConnectActiveInd>(at(connectActiveInd))); },
         hexBytes("0C 00 01 00 03 83 22 00 01 01 00 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrPLCI, 0x101u); }},
        {"ConnectB3Resp",
         [&] { capi->ConnectB3Resp(0, reinterpret_cast<PMsgConnectB3Ind>(at(connectB3Ind))); },
         hexBytes("0F 00 01 00 82 83 23 00 01 01 01 00 00 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrNCCI, 0x10101u);
             EXPECT_EQ(m.Reject, 0);
             EXPECT_EQ(cstruct(m.NCPI), QByteArray());
         }},
        {"ConnectB3ActiveResp",
         [&] { capi->ConnectB3ActiveResp(reinterpret_cast<PMsgConnectB3ActiveInd>(at(connectB3ActiveInd))); },
         hexBytes("0C 00 01 00 83 83 24 00 01 01 01 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrNCCI, 0x10101u); }},
        {"DisconnectB3Rsp",
         [&] { capi->DisconnectB3Rsp(reinterpret_cast<PMsgDisconnectB3Ind>(at(disconnectB3Ind))); },
         hexBytes("0C 00 01 00 84 83 26 00 01 01 01 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrNCCI, 0x10101u); }},
        {"InfoRsp", [&] { capi->InfoRsp(reinterpret_cast<PMSGInfoInd>(at(infoInd))); },
         hexBytes("0C 00 01 00 08 83 32 00 01 01 00 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrPLCI, 0x101u); }},
        {"FacilityRsp", [&] { capi->FacilityRsp(reinterpret_cast<PMSGFacilityInd>(at(facilityInd))); },
         hexBytes("0F 00 01 00 80 83 31 00 01 01 00 00 01 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrPLCI, 0x101u);
             EXPECT_EQ(m.FacilitySelector, 1);
             EXPECT_EQ(cstruct(m.FacilityResponseParameters), QByteArray());
         }},
        {"ManufacturerRsp",
         [&] { capi->ManufacturerRsp(reinterpret_cast<PMsgManufacturerInd>(at(manufacturerInd))); },
         hexBytes("12 00 01 00 FF 83 33 00 01 00 00 00 44 43 42 41 01 02"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrController, 1u);
             EXPECT_EQ(m.ManuID, 0x41424344u);
         },
         false},
        {"ResetB3Rsp", [&] { capi->ResetB3Rsp(reinterpret_cast<PMsgResetB3Ind>(at(resetB3Ind))); },
         hexBytes("0C 00 01 00 87 83 34 00 02 01 01 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrNCCI, 0x10102u); }},
        {"ConnectB3T90ActiveRsp",
         [&] { capi->ConnectB3T90ActiveRsp(reinterpret_cast<PMsgConnectB3T90ActiveInd>(at(t90Ind))); },
         hexBytes("0C 00 01 00 88 83 35 00 03 01 01 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrNCCI, 0x10103u); }},
        {"DisconnectRsp",
         [&] { capi->DisconnectRsp(reinterpret_cast<PMsgDisconnectInd>(at(disconnectInd))); },
         hexBytes("0C 00 01 00 04 83 27 00 01 01 00 00"),
         [](const _cmsg& m) { EXPECT_EQ(m.adr.adrPLCI, 0x101u); }},
        // After the call: the request goes to the controller, not to a PLCI.
        {"FacilityReq supplementary services", [&] { capi->FacilityReq(3, hexBytes("00 00 00")); },
         hexBytes("12 00 01 00 80 80 2B 00 01 00 00 00 03 00 03 00 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.adr.adrController, 1u);
             EXPECT_EQ(m.FacilitySelector, 3);
             EXPECT_EQ(cstruct(m.FacilityRequestParameter), hexBytes("00 00 00"));
         }},
        {"ConnectResp ignore", [&] { capi->ConnectResp(1, 1, 1, 0, offered); },
         hexBytes("1C 00 01 00 02 83 21 00 01 01 00 00 01 00 09 01 00 01 00 00 00 00 00 00 00 00 00 00"),
         [](const _cmsg& m) {
             EXPECT_EQ(m.Reject, 1);
             EXPECT_EQ(m.B1protocol, 1);
         },
         false},
    };
    // Rows share the component and run in order: the request numbers rise row by row, and the
    // later FacilityReq goes to the controller only because the call has ended by then.
    for (const Row& row : rows) {
        row.send();
        const QByteArray sent = lastPut();
        // Bytes are compared as hex text first, so a mismatch prints readably, then read back
        // through libcapi20.
        EXPECT_EQ(hexText(sent), hexText(row.expected)) << row.what;
        expectWellFormed(sent, row.what, row.fields, row.canonical);
    }
    // One put per row: no call sent twice or not at all.
    EXPECT_EQ(standin_put_count(), std::size(rows));
    // The data request's bytes reached the library through the 64-bit field.
    const StandInMessage data = put(4);
    // The bytes the library reached through that 64-bit address must be payload itself.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.data), int(data.dataLength)),
              QByteArray(payload, 4));
}

TEST_F(Ext, AFailedSendIsShownWithItsNameAndChangesNothing)
{
    ScriptedDialogs dialogs;
    // Failures show "call:CAPI text (0xcode)"; both failing sends are expected in this order.
    dialogs.expectError("ConnectResp:Illegal Controller / PLCI / NCCI (0x2002)")
        .expectError("DataB3Req:Illegal Controller / PLCI / NCCI (0x2002)");
    // Failures now open a dialog, each checked against the expected list.
    capi->RaiseError = true;
    capi->OnConnectInd = [](TCapi20Ext* c, const TMsgConnectIndNew& m) { c->ConnectResp(0, 1, 1, 0, m); };
    receive(listenConf);
    // Every put from here fails with 0x2002, so the ConnectResp in the handler is refused.
    standin_set_put_result(0x2002);
    receive(connectIndCall);
    // DataB3Req returns the library's code as well as showing it.
    EXPECT_EQ(capi->DataB3Req(1, "x", 1), 0x2002);
    // The refused answer leaves the state and PLCI that the CONNECT_IND set.
    EXPECT_EQ(capi->GetConnectionState(), TS::Request);
    EXPECT_EQ(capi->Plci(), 0x101u);
    // The failed put is traced with its code and application.
    EXPECT_TRUE(traceLines().last().startsWith(QStringLiteral("Put: ERR#2002 APPL#0001")));

    // Not registered: -1 and "unbekannter Fehler".
    capi->Release();
    dialogs.expectError("AlertReq:unbekannter Fehler (0xFFFFFFFF)");
    capi->AlertReq();
}

TEST_F(Ext, AFacilityParameterTooLongForAShortStructIsNotSent)
{
    ScriptedDialogs dialogs;
    dialogs.expectError("FacilityReq:Illegal message parameter coding (0x2007)");
    capi->RaiseError = true;
    // 254 bytes still fit a one-byte struct length; byte 14, after the 8-byte header, 4-byte
    // address and 2-byte selector, is that length.
    capi->FacilityReq(3, QByteArray(254, '1'));
    EXPECT_EQ(quint8(lastPut()[14]), 254);
    // 255 would need the long form, so it is refused with 0x2007 and only the first request was
    // put.
    capi->FacilityReq(3, QByteArray(255, '1'));
    EXPECT_EQ(standin_put_count(), 1u);
}

// ---- registration step ---------------------------------------------------------------------------------

TEST_F(Ext, RegistrationLooksAtDtmfAndSupplementaryServices)
{
    // The fixture's component is released so a card with capability bits 0x18 can be installed
    // before a new registration.
    capi->Release();
    installCard(0x18); // DTMF and supplementary services
    standin_clear_puts();
    TCapi20Ext card;
    card.setLogFile(tracePath);
    const int before = traceLines().size();
    // With these bits registration traces DTMF support and asks for the supported services:
    // FACILITY_REQ selector 3 with parameter 00 00 00 to controller 1, message number 1.
    ASSERT_TRUE(card.Register());
    // Only the lines written by this registration are looked at.
    const QStringList lines = traceLines().mid(before);
    EXPECT_TRUE(lines.contains(QStringLiteral("Card-Info: DTMF supported")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Suppl. Services: -")));
    EXPECT_EQ(hexText(lastPut()), hexText(hexBytes("12 00 02 00 80 80 01 00 01 00 00 00 03 00 03 00 00 00")));
    card.Release();

    // A failed registration still asks, and that send fails for want of an application.
    ScriptedDialogs dialogs;
    dialogs.expectError("FacilityReq:unbekannter Fehler (0xFFFFFFFF)");
    standin_set_register_result(0x1001, 3);
    TCapi20Ext refused;
    EXPECT_FALSE(refused.Register());
}

// ---- decoding ------------------------------------------------------------------------------------------

TEST_F(Ext, ConnectIndNumbersAndPrefixes)
{
    // Each row: the called and calling party number structs as hex, and the numbers decoded from
    // them.
    struct Row {
        const char* called;
        const char* calling;
        const char* calledNumber;
        const char* callingNumber;
    } rows[] = {
        {"04 81 31 32 33", "06 21 80 33 30 31 32", "123", "03012"},  // national
        {"04 81 31 32 33", "02 21 80", "123", "0"},                  // national, no digits: the prefix alone
        {"04 81 31 32 33", "01 21", "123", ""},                      // too short for a prefix
        {"04 81 31 32 33", "06 11 80 34 39 33 30", "123", "004930"}, // international
        {"04 81 31 32 33", "04 01 80 37 37", "123", "77"},           // unknown type: no prefix
        {"04 81 31 32 33", "04 41 80 37 37", "123", "77"},           // subscriber number: no prefix
        {"00", "00", "", ""},                                        // empty structs
        {"01 81", "00", "", ""},                                     // type octet only
    };
    // Set explicitly so the rows depend only on these prefixes: national numbers get "0",
    // international ones "00".
    capi->NationalPrefix = QStringLiteral("0");
    capi->InternationalPrefix = QStringLiteral("00");
    // For calling numbers the type octet selects the prefix (0x21 national, 0x11 international,
    // 0x01 and 0x41 none) and the octet 0x80 before the digits is skipped; "06 11 80 34 39 33 30"
    // thus gives "00" + "4930". Called numbers have only the type octet 0x81 before "123".
    for (const Row& row : rows) {
        const QByteArray msg = connectInd(1, row.called, row.calling);
        const TMsgConnectIndNew ind = capi->DecodeConnectInd(reinterpret_cast<PCapiMsg>(msg.constData()));
        EXPECT_EQ(ind.CalledPartyNumber, QString::fromLatin1(row.calledNumber)) << row.called;
        EXPECT_EQ(ind.CallingPartyNumber, QString::fromLatin1(row.callingNumber)) << row.calling;
    }
}

TEST_F(Ext, ConnectIndStructLayouts)
{
    // Each row: a CONNECT_IND and what the six structs after the party numbers decode to.
    struct Row {
        const char* what;
        QByteArray msg;
        QByteArray calledSub, callingSub, bc, llc, hlc, additional;
    } rows[] = {
        {"all structs filled",
         connectInd(1, "02 81 31", "03 21 80 32",
                    "03 80 50 51 02 80 52 03 80 90 A3 02 88 90 02 91 81 04 01 02 03 04"),
         "\x50\x51", "\x52", hexBytes("80 90 A3"), hexBytes("88 90"), hexBytes("91 81"),
         hexBytes("01 02 03 04")},
        {"long-form struct",
         connectInd(1, "00", "00", "00 00 FF 03 00 80 90 A3 00 00 00"),
         {},
         {},
         hexBytes("80 90 A3"),
         {},
         {},
         {}},
        {"message ends early",
         connectInd(1, "00", "00", "00 00 03 80 90"),
         {},
         {},
         hexBytes("80 90"),
         {},
         {},
         {}},
        {"no structs at all",
         capiMsg(CapiCmd::CONNECT, CapiCmd::IND, 1, "01010000 1000"),
         {},
         {},
         {},
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        // After the numbers come called subaddress, calling subaddress, BC, LLC, HLC and
        // additional info; subaddresses lose their first octet ("03 80 50 51" gives 50 51) while
        // the other four keep all their content. "FF 03 00" is a BC of 3 bytes in long form, and a
        // BC claiming 3 bytes where 2 remain keeps those 2.
        const TMsgConnectIndNew ind = capi->DecodeConnectInd(reinterpret_cast<PCapiMsg>(row.msg.constData()));
        // PLCI and CIP value come from the fixed part, which even the message with no structs has.
        EXPECT_EQ(ind.PLCI, 0x101u) << row.what;
        EXPECT_EQ(ind.CIPValue, 16) << row.what;
        EXPECT_EQ(ind.CalledPartySubaddress, row.calledSub) << row.what;
        EXPECT_EQ(ind.CallingPartySubaddress, row.callingSub) << row.what;
        EXPECT_EQ(hexText(ind.BC), hexText(row.bc)) << row.what;
        EXPECT_EQ(ind.LLC, row.llc) << row.what;
        EXPECT_EQ(ind.HLC, row.hlc) << row.what;
        EXPECT_EQ(ind.AdditionalInfo, row.additional) << row.what;
    }
}

// ---- dispatch and state --------------------------------------------------------------------------------

TEST_F(Ext, AWholeCallFromListeningBackToListening)
{
    // A component never registered starts with no state bits, PLCI and NCCI 0 and controller 1.
    TCapi20Ext fresh;
    EXPECT_EQ(fresh.GetConnectionState(), TCapiConnStates());
    EXPECT_EQ(fresh.Plci(), 0u);
    EXPECT_EQ(fresh.Ncci(), 0u);
    EXPECT_EQ(fresh.Controller, 1u);

    answerLikeACallWindow();
    // The indication, the state, PLCI and NCCI after it, and the one answer sent, nullptr where
    // none is.
    struct Row {
        const char* what;
        QByteArray msg;
        TCapiConnStates state;
        quint32 plci, ncci;
        const char* answer; // what the component sends, hex
    } rows[] = {
        {"LISTEN_CONF", listenConf, TS::Listening, 0, 0, nullptr},
        {"CONNECT_IND", connectIndCall, TS::Request, 0x101, 0,
         "1C 00 01 00 02 83 21 00 01 01 00 00 00 00 09 01 00 01 00 00 00 00 00 00 00 00 00 00"},
        {"CONNECT_ACTIVE_IND", connectActiveInd, TS::DConnect, 0x101, 0,
         "0C 00 01 00 03 83 22 00 01 01 00 00"},
        {"CONNECT_B3_IND", connectB3Ind, TS::DConnect, 0x101, 0x10101,
         "0F 00 01 00 82 83 23 00 01 01 01 00 00 00 00"},
        {"CONNECT_B3_ACTIVE_IND", connectB3ActiveInd, TS::DConnect | TS::BConnect, 0x101, 0x10101,
         "0C 00 01 00 83 83 24 00 01 01 01 00"},
        {"DATA_B3_IND", dataB3Ind, TS::DConnect | TS::BConnect, 0x101, 0x10101,
         "0E 00 01 00 86 83 25 00 01 01 01 00 05 00"},
        {"DISCONNECT_B3_IND", disconnectB3Ind, TS::DConnect, 0x101, 0x10101,
         "0C 00 01 00 84 83 26 00 01 01 01 00"},
        {"DISCONNECT_IND", disconnectInd, TS::Listening, 0, 0, "0C 00 01 00 04 83 27 00 01 01 00 00"},
    };
    // LISTEN_CONF enters Listening unanswered; CONNECT_IND sets Request and the PLCI;
    // CONNECT_ACTIVE_IND turns Request into DConnect; the B3 pair sets the NCCI and adds BConnect;
    // DISCONNECT_B3_IND drops BConnect but keeps the NCCI; DISCONNECT_IND returns to Listening
    // with both ids 0.
    for (const Row& row : rows) {
        standin_clear_puts();
        // Four data bytes go with every message; they match the data length of DATA_B3_IND.
        receive(row.msg, QByteArray(4, 'x'));
        EXPECT_EQ(capi->GetConnectionState(), row.state) << row.what;
        EXPECT_EQ(capi->Plci(), row.plci) << row.what;
        EXPECT_EQ(capi->Ncci(), row.ncci) << row.what;
        EXPECT_EQ(hexText(lastPut()), row.answer ? hexText(hexBytes(row.answer)) : QString()) << row.what;
        // The numbers decoded from CONNECT_IND are kept while the call is up.
        if (row.msg == connectActiveInd) {
            EXPECT_EQ(capi->CalledNumber(), QStringLiteral("123"));
            EXPECT_EQ(capi->CallingNumber(), QStringLiteral("03012"));
        }
    }
    // DISCONNECT_IND clears them again.
    EXPECT_EQ(capi->CalledNumber(), QString());
    EXPECT_EQ(capi->CallingNumber(), QString());
}

TEST_F(Ext, ConfirmationsChangeTheState)
{
    // Counts the four confirmation handlers; each must run once.
    int fired = 0;
    capi->OnConnectConf = [&](TCapi20Ext*, PMsgConnectConf) { ++fired; };
    capi->OnConnectB3Conf = [&](TCapi20Ext*, PMsgConnectB3Conf) { ++fired; };
    capi->OnDisconnectB3Conf = [&](TCapi20Ext*, PMsgDisconnectB3Conf) { ++fired; };
    capi->OnDisconnectConf = [&](TCapi20Ext*, PMsgDisconnectConf) { ++fired; };
    // CONNECT_CONF for an outgoing call stores PLCI 0x202 and sets Request.
    receive(capiMsg(CapiCmd::CONNECT, CapiCmd::CONF, 1, "02020000 0000"));
    EXPECT_EQ(capi->GetConnectionState(), TS::Request);
    EXPECT_EQ(capi->Plci(), 0x202u);
    // Without a handler, CONNECT_B3_ACTIVE_IND is still answered and adds BConnect.
    receive(connectB3ActiveInd);
    // CONNECT_B3_CONF takes the NCCI 0x20202 from its address.
    receive(capiMsg(CapiCmd::CONNECT_B3, CapiCmd::CONF, 2, "02020200 0000"));
    EXPECT_EQ(capi->Ncci(), 0x20202u);
    EXPECT_EQ(capi->GetConnectionState(), TS::Request | TS::BConnect);
    // DISCONNECT_B3_CONF drops BConnect; DISCONNECT_CONF then returns to Listening.
    receive(capiMsg(CapiCmd::DISCONNECT_B3, CapiCmd::CONF, 3, "02020200 0000"));
    EXPECT_EQ(capi->GetConnectionState(), TS::Request);
    receive(capiMsg(CapiCmd::DISCONNECT, CapiCmd::CONF, 4, "02020000 0000"));
    EXPECT_EQ(capi->GetConnectionState(), TS::Listening);
    EXPECT_EQ(fired, 4);
}

TEST_F(Ext, IndicationsNobodyHandlesAreAnsweredAutomatically)
{
    receive(listenConf);
    // Each row: an indication and the answer given when no handler is set.
    struct Row {
        const char* what;
        QByteArray msg;
        const char* answer;
    } rows[] = {
        // Ignored with Reject 1 and B protocols 0/0/0 after the call state was reset.
        {"CONNECT_IND", connectIndCall,
         "1C 00 01 00 02 83 21 00 01 01 00 00 01 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"CONNECT_B3_IND refused", connectB3Ind, "0F 00 01 00 82 83 23 00 01 01 01 00 02 00 00"},
        {"CONNECT_B3_ACTIVE_IND", connectB3ActiveInd, "0C 00 01 00 83 83 24 00 01 01 01 00"},
        {"CONNECT_B3_T90_ACTIVE_IND",
         capiMsg(CapiCmd::CONNECT_B3_T90_ACTIVE, CapiCmd::IND, 0x30, "03010100 00"),
         "0C 00 01 00 88 83 30 00 03 01 01 00"},
        {"RESET_B3_IND", capiMsg(CapiCmd::RESET_B3, CapiCmd::IND, 0x31, "04010100 00"),
         "0C 00 01 00 87 83 31 00 04 01 01 00"},
        {"DATA_B3_IND", dataB3Ind, "0E 00 01 00 86 83 25 00 01 01 01 00 05 00"},
        {"DISCONNECT_B3_IND", disconnectB3Ind, "0C 00 01 00 84 83 26 00 01 01 01 00"},
        {"FACILITY_IND", capiMsg(CapiCmd::FACILITY, CapiCmd::IND, 0x32, "05010000 0100 02 31 32"),
         "0F 00 01 00 80 83 32 00 05 01 00 00 01 00 00"},
        {"INFO_IND", capiMsg(CapiCmd::INFO, CapiCmd::IND, 0x33, "06010000 1800 01 89"),
         "0C 00 01 00 08 83 33 00 06 01 00 00"},
        {"MANUFACTURER_IND", capiMsg(CapiCmd::MANUFACTURER, CapiCmd::IND, 0x34, "01000000 44434241"),
         "10 00 01 00 FF 83 34 00 01 00 00 00 44 43 42 41"},
        {"CONNECT_ACTIVE_IND", connectActiveInd, "0C 00 01 00 03 83 22 00 00 00 00 00"},
        {"DISCONNECT_IND", disconnectInd, "0C 00 01 00 04 83 27 00 01 01 00 00"},
    };
    // With no handlers, CONNECT_B3_IND is refused with Reject 2, DATA_B3_IND answered with its
    // handle 5, FACILITY_IND with its selector and an empty parameter, MANUFACTURER_IND with its
    // manufacturer id echoed, and CONNECT_ACTIVE_IND with address 0, the PLCI kept after the reset
    // rather than the 0x101 it carries.
    for (const Row& row : rows) {
        standin_clear_puts();
        receive(row.msg, QByteArray(4, 'x'));
        EXPECT_EQ(hexText(lastPut()), hexText(hexBytes(row.answer))) << row.what;
        // Ignoring the call also resets the state, PLCI and number it set.
        if (row.msg == connectIndCall) {
            EXPECT_EQ(capi->GetConnectionState(), TS::Listening);
            EXPECT_EQ(capi->Plci(), 0u);
            EXPECT_EQ(capi->CallingNumber(), QString());
        }
    }
    // The B3 indications still stored NCCI 0x10101, and DISCONNECT_B3_IND left it.
    EXPECT_EQ(capi->Ncci(), 0x10101u);
    EXPECT_EQ(traceLines().filter(QStringLiteral("Disconnect: 0x")),
              QStringList({"APPL#0001: Fremdes Disconnect: 0x00000101 (eigenes: 0x00000000)"}))
        << "the call was reset at the ignored CONNECT_IND, so its PLCI is foreign now";
}

TEST_F(Ext, TheStoredNcpiIsRepeatedWhenItFits)
{
    struct Row {
        const char* ncpi; // as the indication carries it
        const char* answer;
    } rows[] = {
        {"00", "0F 00 01 00 82 83 09 00 01 01 01 00 02 00 00"},
        {"03 01 02 03", "12 00 01 00 82 83 09 00 01 01 01 00 02 00 03 01 02 03"},
        // Longer than the 21 bytes kept: the empty NCPI instead of a cut or overrun one.
        {"1E 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D",
         "0F 00 01 00 82 83 09 00 01 01 01 00 02 00 00"},
    };
    // With no handler each CONNECT_B3_IND (number 9, NCCI 0x10101) is refused with Reject 2 and
    // its NCPI repeated: "03 01 02 03" makes the answer 0x12 = 18 bytes, three more than the 15 of
    // the empty form.
    for (const Row& row : rows) {
        receive(capiMsg(CapiCmd::CONNECT_B3, CapiCmd::IND, 9, (QByteArray("01010100 ") + row.ncpi).constData()));
        EXPECT_EQ(hexText(lastPut()), hexText(hexBytes(row.answer))) << row.ncpi;
    }
}

TEST_F(Ext, OwnDisconnectWithoutHandlerIsTracedAndAnswered)
{
    receive(listenConf);
    // Only CONNECT_IND has a handler, so the disconnect of the own call is answered by the
    // component itself.
    capi->OnConnectInd = [](TCapi20Ext* c, const TMsgConnectIndNew& m) { c->ConnectResp(0, 1, 1, 0, m); };
    receive(connectIndCall);
    receive(connectActiveInd);
    receive(disconnectInd);
    // The line before last, since the put of the answer is traced after it.
    EXPECT_EQ(
        traceLines().at(traceLines().size() - 2),
        QStringLiteral("APPL#0001: autom. Disconnect, da kein OnEvent: 0x00000101 (eigenes: 0x00000101)"));
    EXPECT_EQ(hexText(lastPut()), hexText(hexBytes("0C 00 01 00 04 83 27 00 01 01 00 00")));
    EXPECT_EQ(capi->GetConnectionState(), TS::Listening);
    EXPECT_EQ(capi->Plci(), 0u);
}

TEST_F(Ext, ForeignDisconnectAndSecondCallLeaveTheCallUndisturbed)
{
    // Counts how often the handlers set below run; the call itself was answered by takeCall.
    int offered = 0, disconnected = 0;
    takeCall();
    capi->OnConnectInd = [&](TCapi20Ext*, const TMsgConnectIndNew&) { ++offered; };
    capi->OnDisconnectInd = [&](TCapi20Ext*, PMsgDisconnectInd) { ++disconnected; };
    const auto state = capi->GetConnectionState();
    ASSERT_EQ(state, TS::DConnect | TS::BConnect);

    // PLCI 0x201 is not ours: answered and traced, but no handler runs and the call stays.
    receive(capiMsg(CapiCmd::DISCONNECT, CapiCmd::IND, 0x41, "01020000 9034"));
    EXPECT_EQ(traceLines().at(traceLines().size() - 2),
              QStringLiteral("APPL#0001: Fremdes Disconnect: 0x00000201 (eigenes: 0x00000101)"));
    EXPECT_EQ(hexText(lastPut()), hexText(hexBytes("0C 00 01 00 04 83 41 00 01 02 00 00")));

    // A second call, here even with the PLCI of our own, is ignored without touching ours.
    for (quint32 plci : {0x201u, 0x101u}) {
        // Message number 0x42; the expected answer rejects with Reject 1 and B protocols 1/1/0 at
        // the offered PLCI.
        receive(connectInd(0x42, "04 81 39 39 39", "04 21 80 38 38", "00 00 03 80 90 A3 00 00 00", plci));
        QByteArray expected =
            hexBytes("1C 00 01 00 02 83 42 00 00 00 00 00 01 00 09 01 00 01 00 00 00 00 00 00 00 00 00 00");
        // Bytes 8–11 of the answer hold the PLCI of the offer, little-endian.
        qToLittleEndian<quint32>(plci, expected.data() + 8);
        EXPECT_EQ(hexText(lastPut()), hexText(expected));
        // Neither offer touches the call: same state, ids and numbers.
        EXPECT_EQ(capi->GetConnectionState(), state);
        EXPECT_EQ(capi->Plci(), 0x101u);
        EXPECT_EQ(capi->Ncci(), 0x10101u);
        EXPECT_EQ(capi->CalledNumber(), QStringLiteral("123"));
        EXPECT_EQ(capi->CallingNumber(), QStringLiteral("03012"));
    }
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(disconnected, 0);

    // The call goes on: data flows, and the own disconnect ends it.
    standin_clear_puts();
    receive(dataB3Ind, QByteArray(4, 'x'));
    EXPECT_EQ(hexText(lastPut()), hexText(hexBytes("0E 00 01 00 86 83 25 00 01 01 01 00 05 00")));
    // The own disconnect reaches the handler.
    receive(disconnectInd);
    EXPECT_EQ(disconnected, 1);
}

TEST_F(Ext, ListenConfWithAnErrorIsAlwaysShownAndCallsAreIgnored)
{
    ScriptedDialogs dialogs;
    // The error is shown although RaiseError is off in this fixture; Info 0x2002 arrives as
    // "0220", little-endian.
    dialogs.expectError("APPL#0001Fehler bei LISTEN_CONF: 0x2002");
    int confirmed = 0;
    // The handler still runs and sees that Info.
    capi->OnListenConf = [&](TCapi20Ext*, PMsgListenConf m) { confirmed += m->Info == 0x2002; };
    capi->OnConnectInd = [](TCapi20Ext*, const TMsgConnectIndNew&) { FAIL() << "not listening"; };
    receive(capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 1, "01000000 0220"));
    EXPECT_EQ(confirmed, 1);
    // No Listening bit after a failed LISTEN_CONF, so the CONNECT_IND is ignored without its
    // handler.
    EXPECT_EQ(capi->GetConnectionState(), TCapiConnStates());
    receive(connectIndCall);
    // Byte 12, after the 8-byte header and 4-byte PLCI, is the low byte of Reject.
    EXPECT_EQ(quint8(lastPut()[12]), 1) << "ignored (Reject 1)";
}

TEST_F(Ext, FacilityConfirmationsAndSupportedServices)
{
    // Each row: the FACILITY_CONF parameters after the header, the services the component must
    // record and its one trace line, or none.
    struct Row {
        const char* what;
        const char* params; // after the header
        TCapiSuppServices added;
        const char* trace;
    } rows[] = {
        {"hold/retrieve and call deflection", "01000000 0000 0300 09 0000 06 0000 21000000",
         TCapiSuppService::ssSupplementaryServices | TCapiSuppService::ssHoldRetrieve |
             TCapiSuppService::ssCallDeflection,
         "Suppl. Services: 0x00000021"},
        {"all six", "01000000 0000 0300 09 0000 06 0000 FFFFFFFF",
         TCapiSuppService::ssSupplementaryServices | TCapiSuppService::ssHoldRetrieve |
             TCapiSuppService::ssTerminalPortability | TCapiSuppService::ssECT | TCapiSuppService::ss3PTY |
             TCapiSuppService::ssCallForwarding | TCapiSuppService::ssCallDeflection,
         "Suppl. Services: 0xffffffff"},
        {"inner struct of 5 bytes", "01000000 0000 0300 08 0000 05 0000 210000", {}, nullptr},
        {"inner struct of 7 bytes", "01000000 0000 0300 0A 0000 07 0000 21000000 00", {}, nullptr},
        {"inner info not 0", "01000000 0000 0300 09 0000 06 0100 21000000", {}, nullptr},
        {"Info not 0", "01000000 0130 0300 09 0000 06 0000 21000000", {}, nullptr},
        {"DTMF selector", "01000000 0000 0100 09 0000 06 0000 21000000", {}, nullptr},
        {"other function", "01000000 0000 0300 09 0100 06 0000 21000000", {}, nullptr},
        {"one byte only", "01000000 0000 0300 01 00", {}, nullptr},
        {"inner struct cut off", "01000000 0000 0300 05 0000 06 0000", {}, nullptr},
        {"parameter runs past the end", "01000000 0000 0300 09 0000 06 00", {}, nullptr},
    };
    // A valid answer is controller 1, Info 0, selector 3, then a 9-byte struct of function 0 and a
    // 6-byte struct of info 0 and a 32-bit mask; mask 0x21 adds hold/retrieve and call deflection,
    // 0xFFFFFFFF all six services, each with ssSupplementaryServices. Any other length, info,
    // selector or function, or a struct cut short, adds and traces nothing.
    for (const Row& row : rows) {
        TCapi20Ext card; // services only ever grow: a fresh component per row
        card.setLogFile(tracePath);
        TMSGFacilityConfNew seen;
        card.OnFacilityConf = [&](TCapi20Ext*, const TMSGFacilityConfNew& conf) { seen = conf; };
        const int linesBefore = traceLines().size();
        const QByteArray msg = capiMsg(CapiCmd::FACILITY, CapiCmd::CONF, 7, row.params);
        // Delivered straight to the unregistered component, without the library fetch path.
        card.DeliverMessage(reinterpret_cast<const quint8*>(msg.constData()), size_t(msg.size()));
        EXPECT_EQ(card.SupportedServices(), row.added) << row.what;
        const QStringList added = traceLines().mid(linesBefore);
        EXPECT_EQ(added, row.trace ? QStringList({row.trace}) : QStringList()) << row.what;
        // The handler sees every confirmation, valid or not, with its number and controller
        // address.
        EXPECT_EQ(seen.Header.MsgNumber, 7) << row.what;
        EXPECT_EQ(seen.Address, 1u) << row.what;
    }
}

// ---- hostile input from the line -----------------------------------------------------------------------

TEST_F(Ext, HostileMessagesAreReadOnlyAsFarAsTheyGo)
{
    takeCall();
    QByteArray seenData;
    int seenLength = -1;
    capi->OnDataB3Ind = [&](TCapi20Ext* c, PMsgDataB3Ind m) {
        seenLength = m->DataLength;
        seenData = QByteArray(reinterpret_cast<const char*>(m->Data()), m->DataLength);
        c->DataB3Rsp(m->DataHandle, m->Header.MsgNumber);
    };
    // Queues the bytes as they are, length word included, and lets one polling step fetch and
    // dispatch them.
    auto raw = [&](const QByteArray& bytes) {
        standin_queue_raw(capi->ApplId(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                          size_t(bytes.size()));
        capi->PollingStep();
    };
    // Overwrites only the length word, leaving the content as it was.
    auto withLength = [](QByteArray msg, quint16 length) {
        qToLittleEndian<quint16>(length, msg.data());
        return msg;
    };

    // Length words that lie, both ways, and structs that run past the end.
    raw(withLength(connectIndCall, 4));
    // Length 0xFFFF and a called number struct claiming 0xC8 = 200 bytes.
    raw(withLength(connectInd(1, "C8 81", "00"), 0xFFFF));
    // Calling number in long form with a length of 0x00FF running past the end.
    raw(connectInd(1, "04 81 31 32 33", "FF FF 00"));
    // The MANUFACTURER_RESP echoes what follows the manufacturer id, but at most 1024 bytes: 16
    // bytes of header, address and id plus 1024.
    raw(withLength(capiMsg(CapiCmd::MANUFACTURER, CapiCmd::IND, 9, "01000000 44434241"), 0xFFFF));
    EXPECT_EQ(qFromLittleEndian<quint16>(lastPut().constData()), 16 + 1024)
        << "at most 1024 data bytes copied";
    // Command 0x77 is no known message.
    raw(capiMsg(0x77, CapiCmd::IND, 1, "01010000"));
    // A CONNECT_B3_IND with one byte where the four of the NCCI belong.
    raw(capiMsg(CapiCmd::CONNECT_B3, CapiCmd::IND, 1, "01"));
    EXPECT_EQ(capi->GetConnectionState(), TS::DConnect | TS::BConnect) << "the call survived";

    // Data: what arrived, not what the length word claims.
    QByteArray exact = dataB3Ind;
    // The data length word sits at byte 16, after header, NCCI and the 32-bit data field.
    qToLittleEndian<quint16>(100, exact.data() + 16);
    receive(exact, QByteArray(100, 'd'));
    EXPECT_EQ(seenLength, 100);
    EXPECT_EQ(seenData, QByteArray(100, 'd'));
    QByteArray claimsMore = dataB3Ind;
    // 4000 claimed but 100 delivered: the length is cut to the 2018 bytes the library's 2048-byte
    // buffer holds after the 30-byte message.
    qToLittleEndian<quint16>(4000, claimsMore.data() + 16);
    receive(claimsMore, QByteArray(100, 'd'));
    EXPECT_EQ(seenLength, 2048 - 30) << "no further than the library's buffer";
    EXPECT_TRUE(seenData.startsWith(QByteArray(100, 'd')));
    QByteArray pointsElsewhere = dataB3Ind;
    qToLittleEndian<quint16>(16, pointsElsewhere.data() + 16);
    // Bytes 22–29 are the 64-bit data field; here they point at 0x1000, not at delivered data, and
    // the data is taken as empty.
    qToLittleEndian<quint64>(0x1000, pointsElsewhere.data() + 22);
    raw(pointsElsewhere);
    EXPECT_EQ(seenLength, 0);
    // A 22-byte message has no 64-bit field; its 3 data bytes are read from right behind it, here
    // "abc".
    QByteArray shortForm = withLength(dataB3Ind, 22);
    qToLittleEndian<quint16>(3, shortForm.data() + 16);
    raw(shortForm.left(22) + "abc");
    EXPECT_EQ(seenData, QByteArray("abc"));

    // Nothing at all: an empty delivery is no message and no crash.
    capi->DeliverMessage(nullptr, 0);
    EXPECT_EQ(capi->GetConnectionState(), TS::DConnect | TS::BConnect);
}
