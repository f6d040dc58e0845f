// Bad input from applications: malformed and out-of-state messages get their CAPI error, garbage on
// the wire and vanished clients leave the simulator serving.
#include "CapiClient.h"
#include "IsdnSimFixture.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <gtest/gtest.h>

using isdnsim::IsdnSimFixture;
using capictl::TranscriptLine;

namespace {

QByteArray le16(unsigned value)
{
    // Low byte first: 0x1234 gives the bytes 0x34, 0x12.
    return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF);
}

QByteArray le32(quint32 value)
{
    // Lower 16 bits first, so 0x00010012 gives 12 00 01 00.
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// A CAPI message: header with length, application id, command, subcommand and number, then params.
QByteArray message(unsigned appl, quint8 command, quint8 sub, unsigned number, const QByteArray& params)
{
    // The length counts the 8-byte header plus params; a DATA_B3 payload is sent separately and
    // not counted. For example, 5 parameter bytes give a length of 13.
    return le16(8 + params.size()) + le16(appl) + char(command) + char(sub) + le16(number) + params;
}

// A client with a call up to an active B3 connection.
struct ConnectedCall {
    explicit ConnectedCall(IsdnSimFixture& sim)
    {
        // Each failed step returns early, leaving ncci at 0, which tests check before using the
        // call.
        if (client.registerResult() != 0) return;
        client.listen();
        // hangup=never keeps the placed call up while bad messages are sent.
        if (!client.expect(CAPI_LISTEN, CAPI_CONF) || sim.placeCall("called=1 hangup=never") == 0) return;
        const auto offered = client.expect(CAPI_CONNECT, CAPI_IND);
        if (!offered) return;
        ncci = client.answer(*offered);
        plci = offered->adr.adrPLCI;
    }

    CapiClient client;
    quint32 plci = 0;
    quint32 ncci = 0;
};

struct BadMessage {
    const char* name;
    quint8 command;
    quint8 sub;
    // The parameters, given the call's PLCI and NCCI.
    std::function<QByteArray(quint32 plci, quint32 ncci)> params;
    int info; // the CONF's info value; -1: a response, which only the transcript can refuse
    QByteArray payload = {};
    // Added to the client's application id; 1 addresses an application other than the sender.
    int applOffset = 0;
};

// A single zero byte: an empty struct, given only by its length byte.
const QByteArray noStruct(1, '\0');

std::vector<BadMessage> badMessages()
{
    // Truncated cases leave off the trailing struct or parameter that the full message carries.
    return {
        {"AlertWrongPlci", CAPI_ALERT, CAPI_REQ, [](quint32, quint32) { return le32(0x0701) + noStruct; }, 0x2002},
        {"AlertConnectedCall", CAPI_ALERT, CAPI_REQ, [](quint32 p, quint32) { return le32(p) + noStruct; }, 0x2001},
        {"AlertTruncated", CAPI_ALERT, CAPI_REQ, [](quint32 p, quint32) { return le32(p); }, 0x2007},
        {"ListenUnknownController", CAPI_LISTEN, CAPI_REQ,
         [](quint32, quint32) { return le32(5) + le32(0) + le32(0x10012) + le32(0) + noStruct + noStruct; }, 0x2002},
        {"ListenTruncated", CAPI_LISTEN, CAPI_REQ,
         [](quint32, quint32) { return le32(1) + le32(0) + le32(0x10012) + le32(0); }, 0x2007},
        {"DisconnectWrongPlci", CAPI_DISCONNECT, CAPI_REQ, [](quint32, quint32) { return le32(0x0301) + noStruct; },
         0x2002},
        {"DisconnectB3WrongNcci", CAPI_DISCONNECT_B3, CAPI_REQ,
         [](quint32, quint32 n) { return le32(n + 0x10000) + noStruct; }, 0x2002},
        {"DataWrongNcci", CAPI_DATA_B3, CAPI_REQ,
         [](quint32, quint32 n) { return le32(n ^ 0x10000) + le32(0) + le16(16) + le16(1) + le16(0); }, 0x2002,
         QByteArray(16, 'x')},
        {"DataLongerThanRegistered", CAPI_DATA_B3, CAPI_REQ,
         [](quint32, quint32 n) { return le32(n) + le32(0) + le16(1500) + le16(2) + le16(0); }, 0x300C,
         QByteArray(1500, 'x')},
        {"DataReservedFlags", CAPI_DATA_B3, CAPI_REQ,
         [](quint32, quint32 n) { return le32(n) + le32(0) + le16(16) + le16(3) + le16(0x0100); }, 0x300A,
         QByteArray(16, 'x')},
        {"FacilityUnknownSelector", CAPI_FACILITY, CAPI_REQ,
         [](quint32 p, quint32) { return le32(p) + le16(7) + noStruct; }, 0x300B},
        {"FacilityStructOverrun", CAPI_FACILITY, CAPI_REQ,
         [](quint32 p, quint32) { return le32(p) + le16(1) + char(40) + le16(1); }, 0x2007},
        {"DtmfOnController", CAPI_FACILITY, CAPI_REQ,
         [](quint32, quint32) { return le32(1) + le16(1) + char(7) + QByteArray("\x01\0\x28\0\x28\0\0", 7); },
         0x2002},
        {"ServicesOnPlci", CAPI_FACILITY, CAPI_REQ,
         [](quint32 p, quint32) { return le32(p) + le16(3) + char(3) + le16(0) + noStruct; }, 0x2002},
        {"SuspendIdentityTooLong", CAPI_FACILITY, CAPI_REQ,
         [](quint32 p, quint32) { return le32(p) + le16(3) + char(13) + le16(4) + char(10) + char(9) + "123456789"; },
         0x2007},
        {"OutgoingCall", CAPI_CONNECT, CAPI_REQ,
         [](quint32, quint32) { return le32(1) + le16(1) + QByteArray(7, '\0'); }, 0x2001},
        {"ResetB3", CAPI_RESET_B3, CAPI_REQ, [](quint32, quint32 n) { return le32(n) + noStruct; }, 0x300D},
        {"WrongApplication", CAPI_DISCONNECT, CAPI_REQ, [](quint32 p, quint32) { return le32(p) + noStruct; }, 0x1101,
         {}, 1},
        {"ResponseWrongNcci", CAPI_CONNECT_B3_ACTIVE, CAPI_RESP, [](quint32, quint32 n) { return le32(n + 0x20000); },
         -1},
        {"DisconnectResponseUnasked", CAPI_DISCONNECT, CAPI_RESP, [](quint32 p, quint32) { return le32(p); }, -1},
    };
}

TEST(BadInput, GetsTheCapiErrorAndTheCallCarriesOn)
{
    IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    ConnectedCall call(sim);
    ASSERT_NE(call.ncci, 0u);
    // Every message gets its own number, starting at 0x101, so each CONF or transcript line can be
    // matched to the message that caused it.
    unsigned number = 0x100;
    for (const BadMessage& bad : badMessages()) {
        SCOPED_TRACE(bad.name);
        ++number;
        const QByteArray m = message(call.client.id() + bad.applOffset, bad.command, bad.sub, number,
                                     bad.params(call.plci, call.ncci));
        // 0 here only means the raw send went out; the refusal comes back in the CONF.
        ASSERT_EQ(call.client.putRaw(m, bad.payload), 0u);
        if (bad.info < 0) {
            // Responses get no CONF, so the refusal is looked for as a transcript line with dir
            // '<', this message number and an "error" field.
            const auto refused = sim.waitFor([&](const TranscriptLine& line) {
                return line.dir == '<' && line.number("num") == number && line.fields.contains("error");
            });
            EXPECT_TRUE(refused) << "the transcript names the fault";
            continue;
        }
        const auto conf = call.client.expect(bad.command, CAPI_CONF);
        ASSERT_TRUE(conf);
        EXPECT_EQ(conf->Messagenumber, number);
        EXPECT_EQ(conf->Info, bad.info);
    }

    // The call is still up: a good block goes through, and the client clears normally.
    const QByteArray good = message(call.client.id(), CAPI_DATA_B3, CAPI_REQ, ++number,
                                    le32(call.ncci) + le32(0) + le16(160) + le16(9) + le16(0));
    ASSERT_EQ(call.client.putRaw(good, QByteArray(160, '\x2a')), 0u);
    const auto conf = call.client.expect(CAPI_DATA_B3, CAPI_CONF);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->Info, 0);
    EXPECT_EQ(conf->DataHandle, 9);
    ASSERT_EQ(call.client.putRaw(message(call.client.id(), CAPI_DISCONNECT, CAPI_REQ, ++number,
                                         le32(call.plci) + noStruct)),
              0u);
    const auto cleared = call.client.expect(CAPI_DISCONNECT, CAPI_IND);
    ASSERT_TRUE(cleared);
    // Answering the DISCONNECT_IND lets the simulator log the call's END as cleared by the
    // application.
    call.client.respond(*cleared);
    EXPECT_TRUE(sim.waitFor("END", {{"by", "app"}}));
}

// A connection to the simulator that speaks the wire protocol itself, so that it can send what the
// library never would and vanish without a word.
class RawConnection {
public:
    explicit RawConnection(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        socket_.waitForConnected(5000);
    }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.waitForBytesWritten(5000);
    }
    // Frames each message with a 0x80 byte and its little-endian 16-bit length.
    void sendMessage(const QByteArray& m) { send(QByteArray(1, '\x80') + le16(m.size()) + m); }
    QByteArray read(int count)
    {
        // Loops until count bytes are buffered; any 5-second wait that times out returns an empty
        // array, which the callers' size checks catch.
        while (socket_.bytesAvailable() < count)
            if (!socket_.waitForReadyRead(5000)) return {};
        return socket_.read(count);
    }
    // The next CAPI message, decoded with the library's own decoder.
    std::optional<_cmsg> readMessage()
    {
        const QByteArray header = read(3);
        if (header.size() != 3) return std::nullopt;
        // Bytes 1 and 2 of the frame header hold the message length, low byte first. The bytes
        // stay in buffer_ until the next read, so the decoded message keeps referring to live
        // data.
        buffer_ = read(static_cast<quint8>(header[1]) | static_cast<quint8>(header[2]) << 8);
        _cmsg m;
        capi_message2cmsg(&m, reinterpret_cast<unsigned char*>(buffer_.data()));
        return m;
    }
    std::optional<_cmsg> expect(quint8 command, quint8 sub)
    {
        // Skips other messages; gives up as soon as a read fails.
        while (auto m = readMessage())
            if (m->Command == command && m->Subcommand == sub) return m;
        return std::nullopt;
    }
    // REGISTER as the library sends it; the application id from the reply, 0 on refusal.
    unsigned registerApplication()
    {
        // capi20_register(1, 7, 1024): header, 0x20 0x80 request, MaxLogicalConnection, blocks, length.
        send(QByteArray::fromHex("80140014000000208001000200090000") + QByteArray::fromHex("06010007000004"));
        const QByteArray reply = read(20);
        // A reply of the wrong length or with non-zero last two bytes counts as a refusal; the id
        // is bytes 4 and 5, low byte first.
        if (reply.size() != 20 || reply[18] != 0 || reply[19] != 0) return 0;
        return static_cast<quint8>(reply[4]) | static_cast<quint8>(reply[5]) << 8;
    }
    void put(_cmsg& m)
    {
        unsigned char buffer[2048] = {};
        capi_cmsg2message(&m, buffer);
        // CAPIMSG_LEN takes the length from the encoded header, so only the used part of the
        // buffer is sent.
        sendMessage(QByteArray(reinterpret_cast<char*>(buffer), CAPIMSG_LEN(buffer)));
    }
    void abort() { socket_.abort(); }

private:
    QTcpSocket socket_;
    QByteArray buffer_;
};

TEST(BadInput, GarbageOnTheWireLeavesTheSimulatorServing)
{
    IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    QRandomGenerator random(7);
    QByteArray noise(3000, Qt::Uninitialized);
    for (char& byte : noise) byte = static_cast<char>(random.bounded(256));
    const std::vector<std::pair<const char*, QByteArray>> garbage = {
        {"random bytes", noise},
        {"a message before REGISTER", QByteArray::fromHex("800e000e000100058001000100000000")},
        {"a short REGISTER", QByteArray::fromHex("800c000c0000002080010002000900")},
        {"a frame longer than sent", QByteArray::fromHex("80ffff0102030405")},
        {"a frame shorter than a header", QByteArray::fromHex("800200abcd")},
    };
    // Each case uses a fresh connection that is aborted straight after sending, so one case's
    // leftovers never reach the next.
    for (const auto& [name, bytes] : garbage) {
        SCOPED_TRACE(name);
        RawConnection connection(sim.port());
        connection.send(bytes);
        connection.abort();
    }
    EXPECT_TRUE(sim.waitFor("ERROR", {{"text", "message before REGISTER"}}));
    // Afterwards the simulator must still answer status and accept a normal REGISTER and LISTEN.
    ASSERT_TRUE(sim.command("status").startsWith("ok"));
    CapiClient client;
    ASSERT_EQ(client.registerResult(), 0u) << "the simulator still serves";
    client.listen();
    const auto conf = client.expect(CAPI_LISTEN, CAPI_CONF);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->Info, 0);
}

TEST(BadInput, AClientThatVanishesMidCallLeavesNoStuckCall)
{
    IsdnSimFixture sim;
    IsdnSimFixture::Options options;
    // With one B channel, a second call can only connect once the first has been released.
    options.arguments = QStringList{"--channels", "1"};
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    {
        RawConnection raw(sim.port());
        const unsigned id = raw.registerApplication();
        ASSERT_NE(id, 0u);
        _cmsg m;
        capi_fill_LISTEN_REQ(&m, static_cast<_cword>(id), 1, 1, 0, 0x10012, 0, nullptr, nullptr);
        raw.put(m);
        ASSERT_TRUE(raw.expect(CAPI_LISTEN, CAPI_CONF));
        ASSERT_GT(sim.placeCall("called=1 hangup=never"), 0);
        const auto offered = raw.expect(CAPI_CONNECT, CAPI_IND);
        ASSERT_TRUE(offered);
        // Answers the offer by its message number and PLCI so the call proceeds to B3.
        capi_fill_CONNECT_RESP(&m, static_cast<_cword>(id), offered->Messagenumber, offered->adr.adrPLCI, 0, 1, 1, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
        raw.put(m);
        const auto b3 = raw.expect(CAPI_CONNECT_B3, CAPI_IND);
        ASSERT_TRUE(b3);
        capi_fill_CONNECT_B3_RESP(&m, static_cast<_cword>(id), b3->Messagenumber, b3->adr.adrNCCI, 0, nullptr);
        raw.put(m);
        ASSERT_TRUE(raw.expect(CAPI_DATA_B3, CAPI_IND)) << "audio flows";
        // Drops the connection mid-call without DISCONNECT, leaving the release to the simulator.
        raw.abort();
    }
    // The simulator must notice end of file and end call 1 on its own.
    EXPECT_TRUE(sim.waitFor("RELEASE", {{"how", "eof"}}));
    EXPECT_TRUE(sim.waitFor("END", {{"call", "1"}, {"by", "release"}}));

    // The only B channel is free again: the next call reaches a new application.
    ConnectedCall call(sim);
    EXPECT_NE(call.ncci, 0u) << "the second call was not connected";
    EXPECT_TRUE(sim.waitFor("CALL", {{"call", "2"}}));
}

} // namespace
