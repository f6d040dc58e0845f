/*
 * Plays the network side of a CAPI 2.0 controller for applications that connect through the host:
 * it decodes their frames, answers the library's own requests (register, profile, release) and
 * CAPI messages, and offers scheduled incoming calls to every registered application listening for
 * the call's CIP. Each connection is an App and each call a Call with one leg per application it
 * was offered to. placeCall schedules offer, and the first accepting CONNECT_RESP makes that
 * application the owner; B3 audio then flows both ways on host timers measured in line time. Every
 * message in or out and every network event goes to the transcript. endCall takes a call down
 * through DISCONNECT_B3 and DISCONNECT indications, and forgetCall drops it only once every leg
 * has answered.
 */
#include "Simulator.h"

#include "Wire.h"

#include <QDir>
#include <spandsp.h>

namespace isdnsim {

namespace {

// CAPI 2.0 commands and subcommands.
enum : quint8 {
    ALERT = 0x01, CONNECT = 0x02, CONNECT_ACTIVE = 0x03, DISCONNECT = 0x04, LISTEN = 0x05, INFO = 0x08,
    SELECT_B_PROTOCOL = 0x41, FACILITY = 0x80, CONNECT_B3 = 0x82, CONNECT_B3_ACTIVE = 0x83,
    DISCONNECT_B3 = 0x84, DATA_B3 = 0x86, RESET_B3 = 0x87, CONNECT_B3_T90_ACTIVE = 0x88, MANUFACTURER = 0xFF
};
// The subcommand is the byte after the command in every message header, at offset 5.
enum : quint8 { REQ = 0x80, CONF = 0x81, IND = 0x82, RESP = 0x83 };

// CAPI info values the simulator gives.
enum : quint16 {
    AlertAlreadySent = 0x0003,
    FlagsIgnored = 0x0002,
    IllegalApplication = 0x1101,
    QueueFull = 0x1103,
    WrongState = 0x2001,
    IllegalAddress = 0x2002,
    BadParameter = 0x2007,
    FlagsNotSupported = 0x300A,
    FacilityNotSupported = 0x300B,
    DataLengthNotSupported = 0x300C,
    ResetNotSupported = 0x300D,
    ServiceNotSupported = 0x300E,
    AnotherApplication = 0x3304,
};

constexpr int MaxBlocks = 7;     // CAPI 2.0 allows at most 7 unconfirmed data blocks
constexpr int MinBlockLen = 128;
constexpr int MaxBlockLen = 2048; // keeps every frame within what the library can receive
// One byte of line audio is one sample at 8000 samples per second, so a 160-byte block lasts 20000
// us.
constexpr qint64 UsPerByte = 125; // 8000 bytes per second
// Beyond this many waiting blocks the oldest is dropped and reported as a DROP event.
constexpr size_t Backlog = 64;    // caller blocks a full window can hold back

QString commandName(quint8 command)
{
    switch (command) {
    case ALERT: return QStringLiteral("ALERT");
    case CONNECT: return QStringLiteral("CONNECT");
    case CONNECT_ACTIVE: return QStringLiteral("CONNECT_ACTIVE");
    case DISCONNECT: return QStringLiteral("DISCONNECT");
    case LISTEN: return QStringLiteral("LISTEN");
    case INFO: return QStringLiteral("INFO");
    case SELECT_B_PROTOCOL: return QStringLiteral("SELECT_B_PROTOCOL");
    case FACILITY: return QStringLiteral("FACILITY");
    case CONNECT_B3: return QStringLiteral("CONNECT_B3");
    case CONNECT_B3_ACTIVE: return QStringLiteral("CONNECT_B3_ACTIVE");
    case DISCONNECT_B3: return QStringLiteral("DISCONNECT_B3");
    case DATA_B3: return QStringLiteral("DATA_B3");
    case RESET_B3: return QStringLiteral("RESET_B3");
    case CONNECT_B3_T90_ACTIVE: return QStringLiteral("CONNECT_B3_T90_ACTIVE");
    case MANUFACTURER: return QStringLiteral("MANUFACTURER");
    }
    // Unknown commands print as hex, e.g. 0x42 gives "CMD_42".
    return QStringLiteral("CMD_%1").arg(command, 2, 16, QLatin1Char('0'));
}

QString messageName(quint8 command, quint8 sub)
{
    static const char* const subs[] = {"_REQ", "_CONF", "_IND", "_RESP"};
    // Subcommands 0x80 to 0x83 index subs; any other appears as an underscore plus two hex digits.
    const QString suffix = sub >= REQ && sub <= RESP ? QLatin1String(subs[sub - REQ])
                                                     : QStringLiteral("_%1").arg(sub, 2, 16, QLatin1Char('0'));
    return commandName(command) + suffix;
}

// The address field of a message: controller, PLCI or NCCI, by how many parts are set.
QString addressField(quint32 address)
{
    // Upper 16 bits set means an NCCI, e.g. 0x00010101; otherwise a set second byte means a PLCI
    // such as 0x0101; otherwise the low 7 bits are the controller.
    if (address & 0xFFFF0000u) return field(QStringLiteral("ncci"), hex32(address));
    if (address & 0xFF00u) return field(QStringLiteral("plci"), hex32(address));
    return field(QStringLiteral("ctrl"), address & 0x7F);
}

quint16 rejectCause(quint16 reject)
{
    // CONNECT_RESP reject values 2..8 and their Q.931 causes; 0x34xx passes through.
    static const quint16 causes[] = {0x3490, 0x3491, 0x34AC, 0x349D, 0x3486, 0x34D8, 0x349B};
    // The table starts at reject 2, so reject 2 takes the first entry; any value outside 2..8 is
    // returned as it is.
    if (reject >= 2 && reject <= 8) return causes[reject - 2];
    return reject;
}

} // namespace

struct Simulator::App {
    int connection = 0;
    int id = 0; // 0 until registered (the control connection never is)
    int maxBlocks = 0;
    int maxLen = 0;
    quint32 infoMask = 0;
    quint32 cipMask = 0;
    quint32 cipMask2 = 0;
    bool released = false;
    // The last message number sent to this application; nextNumber advances it.
    quint16 number = 0;
    // Buffers bytes across dataReceived calls until a whole frame is there.
    FrameReader reader;
};

struct Simulator::Call {
    int number = 0;
    CallPlan plan;
    // Samples read from the plan's WAVE file; empty when the plan has no audio.
    std::vector<int16_t> audio;
    CallState state = CallState::Scheduled;
    quint32 plci = 0;
    std::map<int, LegState> legs; // per application connection
    int owner = 0;                // connection of the application that took the call
    bool alerted = false;
    std::optional<quint16> rejected;
    // Every host task still scheduled for this call, so endCall and the destructor can cancel all
    // of them.
    std::set<quint64> timers;
    quint64 ringTimer = 0;
    quint64 hangupTimer = 0;
    // B channel, with the application that took the call.
    quint32 ncci = 0;
    B3State b3 = B3State::None;
    // Line time of block 0, set by startAudio or by a refused CONNECT_B3; stays -1 while neither
    // has happened, which pressKeys checks.
    qint64 t0Us = -1;
    int blockSize = 0;
    // Next DATA_B3_IND handle to try; 16-bit, so it wraps at 65535.
    quint16 nextHandle = 0;
    std::set<quint16> indications; // DATA_B3_IND handles not yet answered
    std::deque<std::pair<qint64, QByteArray>> backlog; // caller blocks waiting for the window
    std::deque<Sending> sending;   // accepted DATA_B3_REQ, until aired
    // Line time at which the last accepted block from the application finishes airing; new blocks
    // queue behind it.
    qint64 lineFreeUs = 0;
    bool dtmfListening = false;
    quint32 dtmfAddress = 0;
    std::vector<KeyState> keys;
    std::map<qint64, std::vector<int16_t>> tones; // in-band key tones by first sample
    WaveWriter wave;
    std::optional<quint16> pendingDisconnect; // DISCONNECT_IND owed to the owner after DISCONNECT_B3_RESP
};

QByteArray Profile::bytes(int controller) const
{
    ByteWriter profile;
    // Controller 0 gets only the controller count, an unknown controller gets nothing, and the
    // result is always padded with zeros to 64 bytes.
    if (controller == 0) {
        profile.u16(static_cast<quint16>(controllers));
    } else if (controller <= controllers) {
        profile.u16(static_cast<quint16>(controllers)).u16(static_cast<quint16>(bChannels));
        profile.u32(globalOptions).u32(b1Protocols).u32(b2Protocols).u32(b3Protocols);
    }
    QByteArray bytes = profile.bytes();
    bytes.resize(64, '\0');
    return bytes;
}

Simulator::Simulator(SimulatorHost& host, Transcript& transcript, SimulatorConfig config)
    : host_(host), transcript_(transcript), config_(std::move(config)), nextId_(config_.firstApplId)
{
    // Creates the output folder up front so that WAVE files can be opened when calls connect.
    if (!config_.outputDir.isEmpty()) QDir().mkpath(config_.outputDir);
}

Simulator::~Simulator()
{
    // Cancels every pending host task, so no scheduled lambda runs against a destroyed simulator.
    for (auto& [number, c] : calls_)
        for (quint64 timer : c->timers) host_.cancel(timer);
}

Simulator::App* Simulator::app(int connection)
{
    const auto it = apps_.find(connection);
    return it == apps_.end() ? nullptr : it->second.get();
}

Simulator::Call* Simulator::call(int number)
{
    const auto it = calls_.find(number);
    return it == calls_.end() ? nullptr : it->second.get();
}

Simulator::Call* Simulator::callByPlci(quint32 plci)
{
    for (auto& [number, c] : calls_)
        if (c->plci != 0 && c->plci == plci) return c.get();
    return nullptr;
}

Simulator::Call* Simulator::callByNcci(quint32 ncci)
{
    for (auto& [number, c] : calls_)
        if (c->ncci != 0 && c->ncci == ncci) return c.get();
    return nullptr;
}

// --- connections and the library's own requests -------------------------------------------------

void Simulator::connectionOpened(int connection)
{
    auto a = std::make_unique<App>();
    a->connection = connection;
    apps_[connection] = std::move(a);
}

void Simulator::dataReceived(int connection, const QByteArray& bytes)
{
    App* a = app(connection);
    if (!a) return;
    a->reader.feed(bytes);
    // The application is looked up again after each frame, because handling one can end the
    // connection; a frame that still lacks bytes stays in the reader.
    while ((a = app(connection))) {
        const auto message = a->reader.next();
        if (!message) break;
        handleFrame(connection, *message);
    }
}

void Simulator::connectionClosed(int connection)
{
    App* a = app(connection);
    if (!a) return;
    // An application that disconnects without RELEASE is released now, with how=eof.
    if (a->id != 0 && !a->released) release(*a, QStringLiteral("eof"));
    // Bytes left in the reader mean the last frame was cut short.
    if (a->reader.pending() > 0) error(a->id, QStringLiteral("connection closed inside a frame"));
    apps_.erase(connection);
}

void Simulator::handleFrame(int connection, const QByteArray& message)
{
    App& a = *app(connection);
    // Library requests carry command 0x20 and subcommand 0x80; byte 11 then selects register (0),
    // release (1) or profile (2). Anything else is treated as a CAPI message.
    const bool libraryRequest = message.size() >= 12 && static_cast<quint8>(message[4]) == 0x20 &&
                                static_cast<quint8>(message[5]) == 0x80;
    if (!libraryRequest) {
        handleMessage(a, message);
        return;
    }
    switch (message[11]) {
    case 0x00: handleRegister(a, message); break;
    case 0x02: handleProfile(a, message); break;
    case 0x01:
        if (a.id == 0 || a.released) error(a.id, QStringLiteral("RELEASE without registration"), message);
        else release(a, QStringLiteral("release"));
        break;
    default: error(a.id, QStringLiteral("unknown library request"), message);
    }
}

void Simulator::handleRegister(App& a, const QByteArray& m)
{
    if (a.id != 0) {
        error(a.id, QStringLiteral("second REGISTER on one connection"), m);
        return;
    }
    // The three 16-bit limits start at offset 14.
    ByteReader r(m, 14);
    const int maxConnections = r.u16();
    const int maxBlocks = r.u16();
    const int maxLen = r.u16();
    quint16 info = 0;
    // The checks run in order and the first failing one sets info; with a nonzero info the reply
    // still goes out and then the connection is closed.
    if (!r.ok()) info = 0x1008;
    else if (maxConnections < 1) info = 0x1005;
    else if (maxLen < MinBlockLen) info = 0x1002;
    else if (maxLen > MaxBlockLen || maxBlocks < 1 || maxBlocks > MaxBlocks) info = 0x1003;
    int id = 0;
    if (info == 0) {
        // Ids rotate through the range so that a stale entry of an ended process is reused late.
        const int size = config_.lastApplId - config_.firstApplId + 1;
        // Example: with range 17..24 and nextId_ 23 it tries 23, 24, 17, 18 and so on, taking the
        // first id not in usedIds_; if all eight are taken, id stays 0.
        for (int i = 0; i < size && id == 0; ++i) {
            const int candidate = config_.firstApplId + (nextId_ - config_.firstApplId + i) % size;
            if (!usedIds_.count(candidate)) id = candidate;
        }
        if (id == 0) info = 0x1001;
    }
    QByteArray reply = ByteWriter().u8(0x80).u8(18).u16(18).u16(static_cast<quint16>(id)).u8(0x20).u8(0x81)
                           .u16(1).bytes();
    // Zero padding brings the reply to 18 bytes, and the info word makes it 20.
    reply.resize(2 + 16, '\0');
    reply += ByteWriter().u16(info).bytes();
    QStringList fields{field(QStringLiteral("maxconn"), maxConnections), field(QStringLiteral("blocks"), maxBlocks),
                       field(QStringLiteral("len"), maxLen), field(QStringLiteral("info"), hex16(info))};
    transcript_.write(host_.nowUs(), Direction::FromApp, id, QStringLiteral("REGISTER"), fields);
    host_.send(a.connection, reply);
    if (info != 0) {
        host_.close(a.connection);
        return;
    }
    a.id = id;
    a.maxBlocks = maxBlocks;
    a.maxLen = maxLen;
    usedIds_.insert(id);
    // Wraps past the last id, e.g. id 24 with lastApplId 24 makes the next search start at
    // firstApplId.
    nextId_ = id + 1 > config_.lastApplId ? config_.firstApplId : id + 1;
}

void Simulator::handleProfile(App& a, const QByteArray& m)
{
    // The requested controller number sits at offset 14.
    const int controller = peek16(m, 14);
    QByteArray reply = ByteWriter().u8(0x80).u8(82).u16(82).u16(0).u8(0x20).u8(0x81).u16(1).bytes();
    reply.resize(2 + 18, '\0');
    reply += config_.profile.bytes(controller);
    transcript_.write(host_.nowUs(), Direction::FromApp, a.id, QStringLiteral("GET_PROFILE"),
                      {field(QStringLiteral("ctrl"), controller)});
    host_.send(a.connection, reply);
}

void Simulator::release(App& a, const QString& how)
{
    transcript_.write(host_.nowUs(), Direction::FromApp, a.id, QStringLiteral("RELEASE"),
                      {field(QStringLiteral("how"), how)});
    // Clearing the CIP masks keeps offer from choosing this application, and freeing its id lets a
    // later REGISTER reuse it.
    a.released = true;
    a.cipMask = a.cipMask2 = 0;
    usedIds_.erase(a.id);
    // Call numbers are gathered first, because endCall and forgetCall can erase entries of calls_.
    std::vector<int> involved;
    for (auto& [number, c] : calls_)
        if (c->legs.count(a.connection)) involved.push_back(number);
    for (int number : involved) {
        Call* c = call(number);
        // The leg is removed before endCall, so the departed application gets no DISCONNECT_IND;
        // an already ended call waiting only for this leg is forgotten.
        c->legs.erase(a.connection);
        if (c->owner == a.connection && c->state == CallState::Connected)
            endCall(*c, QStringLiteral("release"), 0);
        else if (c->state == CallState::Ended) forgetCall(*c);
    }
}

// --- messages from an application ---------------------------------------------------------------

void Simulator::handleMessage(App& a, const QByteArray& m)
{
    // Messages before REGISTER or after RELEASE are logged with their first 64 bytes and get no
    // reply.
    if (a.id == 0 || a.released) {
        error(a.id, a.id == 0 ? QStringLiteral("message before REGISTER") : QStringLiteral("message after RELEASE"),
              m.left(64));
        return;
    }
    if (m.size() < 12) {
        error(a.id, QStringLiteral("message shorter than 12 bytes"), m);
        return;
    }
    const quint8 command = static_cast<quint8>(m[4]);
    const quint8 sub = static_cast<quint8>(m[5]);
    // A DATA_B3_REQ carries its data after the message, so its declared length is smaller than the
    // frame; for it the length check happens in dataB3Req.
    const bool data = command == DATA_B3 && sub == REQ;
    if (!data && peek16(m, 0) != m.size()) {
        logIn(a, m, {field(QStringLiteral("error"), QStringLiteral("length"))});
        // Only requests get a confirmation; a malformed response is just logged.
        if (sub == REQ) confirm(a, m, peek32(m, 8), BadParameter);
        return;
    }
    if (peek16(m, 2) != a.id) {
        logIn(a, m, {field(QStringLiteral("error"), QStringLiteral("appl"))});
        if (sub == REQ) confirm(a, m, peek32(m, 8), IllegalApplication);
        return;
    }
    if (sub == REQ) {
        switch (command) {
        case LISTEN: return listenReq(a, m);
        case ALERT: return alertReq(a, m);
        case DATA_B3: return dataB3Req(a, m);
        case DISCONNECT_B3: return disconnectB3Req(a, m);
        case DISCONNECT: return disconnectReq(a, m);
        case FACILITY: return facilityReq(a, m);
        case CONNECT: case INFO: case SELECT_B_PROTOCOL: case CONNECT_B3: case RESET_B3: return unservedReq(a, m);
        }
    } else if (sub == RESP) {
        switch (command) {
        case CONNECT: return connectResp(a, m);
        case CONNECT_B3: return connectB3Resp(a, m);
        case DATA_B3: return dataB3Resp(a, m);
        case DISCONNECT_B3: return disconnectB3Resp(a, m);
        case DISCONNECT: return disconnectResp(a, m);
        case CONNECT_ACTIVE: case CONNECT_B3_ACTIVE: case FACILITY: case INFO: case RESET_B3:
        case CONNECT_B3_T90_ACTIVE: case MANUFACTURER: return plainResp(a, m);
        }
    }
    // Known commands with other subcommands, and unknown commands, are only logged with
    // error=unsupported.
    logIn(a, m, {field(QStringLiteral("error"), QStringLiteral("unsupported"))});
}

void Simulator::listenReq(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 controller = r.u32();
    const quint32 infoMask = r.u32();
    const quint32 cipMask = r.u32();
    const quint32 cipMask2 = r.u32();
    // The two structures are read only so that r.ok() shows whether the message is complete.
    r.structure(); // calling party number
    r.structure(); // calling party subaddress
    // A valid controller has no bits above the low 7 and lies in 1..profile.controllers.
    const bool known = (controller & ~0x7Fu) == 0 && int(controller) >= 1 &&
                       int(controller) <= config_.profile.controllers;
    const quint16 info = !r.ok() ? BadParameter : !known ? IllegalAddress : 0;
    logIn(a, m, {field(QStringLiteral("ctrl"), controller), field(QStringLiteral("infomask"), hex32(infoMask)),
                 field(QStringLiteral("cipmask"), hex32(cipMask)), field(QStringLiteral("cipmask2"), hex32(cipMask2))});
    // Masks change only on success; a refused LISTEN keeps the previous ones, and a CIP mask of 0
    // stops further offers to this application.
    if (info == 0) {
        a.infoMask = infoMask;
        a.cipMask = cipMask;
        a.cipMask2 = cipMask2;
    }
    confirm(a, m, controller, info);
}

Simulator::Call* Simulator::plciRequest(App& a, const QByteArray& m, quint32* plci, quint16* info)
{
    // ALERT_REQ and DISCONNECT_REQ: the PLCI, then additional info.
    ByteReader r(m, 8);
    *plci = r.u32();
    // The caller passes info as 0; it is left at 0 when the PLCI names a call that has a leg for
    // this application, and the call is returned even when info is set.
    r.structure();
    logIn(a, m, {field(QStringLiteral("plci"), hex32(*plci))});
    Call* c = callByPlci(*plci);
    if (!r.ok()) *info = BadParameter;
    else if (!c || !c->legs.count(a.connection)) *info = IllegalAddress;
    return c;
}

void Simulator::alertReq(App& a, const QByteArray& m)
{
    quint32 plci = 0;
    quint16 info = 0;
    Call* c = plciRequest(a, m, &plci, &info);
    if (info == 0) {
        // ALERT needs this leg and the call both still offered; alerted is kept per call, so a
        // second ALERT from any application gets AlertAlreadySent.
        if (c->legs[a.connection] != LegState::Offered || c->state != CallState::Offered) info = WrongState;
        else if (c->alerted) info = AlertAlreadySent;
        else c->alerted = true;
    }
    confirm(a, m, plci, info);
}

void Simulator::connectResp(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 plci = r.u32();
    const quint16 reject = r.u16();
    ByteReader protocol(r.structure());
    // The four structures are skipped; only their presence matters, through r.ok().
    for (int i = 0; i < 4; ++i) r.structure(); // connected number and subaddress, LLC, additional info
    quint16 b1 = 0, b2 = 0, b3 = 0;
    // An empty B protocol structure leaves b1, b2 and b3 at 0.
    if (protocol.remaining() > 0) {
        b1 = protocol.u16();
        b2 = protocol.u16();
        b3 = protocol.u16();
    }
    QStringList fields{field(QStringLiteral("plci"), hex32(plci)), field(QStringLiteral("reject"), reject),
                       field(QStringLiteral("b1"), b1), field(QStringLiteral("b2"), b2),
                       field(QStringLiteral("b3"), b3)};
    Call* c = callByPlci(plci);
    QString fault;
    if (!r.ok() || !protocol.ok()) fault = QStringLiteral("malformed");
    else if (!c || !c->legs.count(a.connection)) fault = QStringLiteral("plci");
    else if (c->legs[a.connection] != LegState::Offered) fault = QStringLiteral("state");
    if (!fault.isEmpty()) {
        logIn(a, m, fields << field(QStringLiteral("error"), fault));
        return;
    }
    logIn(a, m, fields);
    if (reject != 0) {
        // Ignored or rejected: the call is over for this application; others may still take it.
        if (reject != 1 && !c->rejected) c->rejected = rejectCause(reject);
        // Reject 1 only ignores the call, while any other value records a cause, and only the
        // first cause recorded is kept. This leg gets its DISCONNECT_IND with reason 0.
        disconnectLeg(*c, a, 0);
        bool undecided = false;
        // The call ends with the recorded cause only when no leg is still undecided and at least
        // one rejected; if all ignored, it keeps ringing until the ring timer.
        for (const auto& [connection, leg] : c->legs) undecided |= leg == LegState::Offered;
        if (!undecided && c->rejected && c->state == CallState::Offered)
            endCall(*c, QStringLiteral("reject"), *c->rejected);
        return;
    }
    const Profile& p = config_.profile;
    // Each layer's protocol number must be a set bit of the profile's mask, e.g. b1=1 needs bit 1
    // of b1Protocols; the first unsupported layer decides the reason.
    const quint16 unsupported = b1 > 31 || !(p.b1Protocols & (1u << b1))   ? 0x3001
                                : b2 > 31 || !(p.b2Protocols & (1u << b2)) ? 0x3002
                                : b3 > 31 || !(p.b3Protocols & (1u << b3)) ? 0x3003
                                                                           : 0;
    if (unsupported) {
        disconnectLeg(*c, a, unsupported);
        return;
    }
    // An accept that arrives after another application took the call clears this leg with
    // AnotherApplication.
    if (c->state != CallState::Offered) {
        disconnectLeg(*c, a, AnotherApplication);
        return;
    }
    accept(*c, a);
}

void Simulator::connectB3Resp(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    const quint16 reject = r.u16();
    r.structure(); // NCPI
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci)), field(QStringLiteral("reject"), reject)};
    Call* c = callByNcci(ncci);
    QString fault;
    if (!r.ok()) fault = QStringLiteral("malformed");
    else if (!c || c->owner != a.connection) fault = QStringLiteral("ncci");
    else if (c->b3 != B3State::IndSent) fault = QStringLiteral("state");
    if (!fault.isEmpty()) {
        logIn(a, m, fields << field(QStringLiteral("error"), fault));
        return;
    }
    logIn(a, m, fields);
    // Reject 0 activates B3 and starts the caller's audio; any other value ends B3, but the
    // caller's hangup timer still runs, counted from now.
    if (reject == 0) {
        c->b3 = B3State::Active;
        sendMessage(a, CONNECT_B3_ACTIVE, IND, nextNumber(a), ByteWriter().u32(ncci).u8(0).bytes(),
                    {field(QStringLiteral("ncci"), hex32(ncci))});
        startAudio(*c);
        return;
    }
    // Without a B3 connection the caller still hangs up in time.
    c->t0Us = host_.nowUs();
    if (c->plan.hangupMs)
        c->hangupTimer = at(*c, c->t0Us + *c->plan.hangupMs * 1000,
                            [this](Call& t) { endCall(t, QStringLiteral("caller"), t.plan.hangupReason); });
    stopB3(*c);
}

void Simulator::dataB3Req(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    r.u32(); // 32-bit data pointer: meaningless here
    const int length = r.u16();
    const quint16 handle = r.u16();
    const quint16 flags = r.u16();
    const int messageLength = peek16(m, 0);
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci)), field(QStringLiteral("len"), length),
                       field(QStringLiteral("handle"), handle), field(QStringLiteral("flags"), flags)};
    Call* c = callByNcci(ncci);
    quint16 info = 0;
    // The checks run in this order and the first failure decides the info; the declared length
    // plus the data length must equal the frame size exactly.
    if (!r.ok() || messageLength < 22 || messageLength > m.size()) info = BadParameter;
    else if (messageLength + length != m.size()) info = BadParameter; // the sender overflowed its buffer
    else if (!c || c->owner != a.connection) info = IllegalAddress;
    else if (c->b3 != B3State::Active) info = WrongState;
    else if (length > a.maxLen) info = DataLengthNotSupported;
    else if (flags & ~0x800Fu) info = FlagsNotSupported;
    else if (int(c->sending.size()) >= a.maxBlocks) info = QueueFull;
    if (info != 0) {
        logIn(a, m, fields << field(QStringLiteral("error"), hex16(info)));
        confirm(a, m, ncci, info);
        return;
    }
    logIn(a, m, fields);
    // The block goes on the line when the blocks before it have had their air time.
    const qint64 start = std::max(host_.nowUs(), c->lineFreeUs);
    c->lineFreeUs = start + length * UsPerByte;
    // Nonzero flags are accepted but answered with FlagsIgnored; the request's message number,
    // from offset 6, is kept for the confirmation.
    Sending s{handle, peek16(m, 6), m.mid(messageLength), quint16(flags ? FlagsIgnored : 0), 0};
    // The DATA_B3_CONF goes out only when this block's air time is over, in airDone.
    s.timer = at(*c, c->lineFreeUs, [this](Call& t) { airDone(t); });
    c->sending.push_back(s);
}

void Simulator::dataB3Resp(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    const quint16 handle = r.u16();
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci)), field(QStringLiteral("handle"), handle)};
    Call* c = callByNcci(ncci);
    // erase returns 0 for a handle not outstanding, so a repeated or unknown DATA_B3_RESP is
    // refused.
    if (!r.ok() || !c || c->owner != a.connection || !c->indications.erase(handle)) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("handle")));
        return;
    }
    logIn(a, m, fields);
    // The freed handle lets waiting backlog blocks go out at once.
    deliverBlocks(*c);
}

void Simulator::disconnectB3Req(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    r.structure(); // NCPI
    logIn(a, m, {field(QStringLiteral("ncci"), hex32(ncci))});
    Call* c = callByNcci(ncci);
    quint16 info = 0;
    if (!r.ok()) info = BadParameter;
    else if (!c || c->owner != a.connection) info = IllegalAddress;
    else if (c->b3 != B3State::Active && c->b3 != B3State::IndSent) info = WrongState;
    confirm(a, m, ncci, info);
    // The confirmation goes first, so it precedes the DISCONNECT_B3_IND that stopB3 sends.
    if (info == 0) stopB3(*c);
}

void Simulator::disconnectB3Resp(App& a, const QByteArray& m)
{
    const quint32 ncci = peek32(m, 8);
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci))};
    Call* c = callByNcci(ncci);
    if (m.size() < 12 || !c || c->owner != a.connection || c->b3 != B3State::DisconnectSent) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("ncci")));
        return;
    }
    logIn(a, m, fields);
    c->b3 = B3State::None;
    c->ncci = 0;
    // If the call ended while B3 was up, the DISCONNECT_IND that endCall deferred goes out now.
    if (c->pendingDisconnect) {
        const quint16 reason = *c->pendingDisconnect;
        c->pendingDisconnect.reset();
        disconnectLeg(*c, a, reason);
    }
}

void Simulator::disconnectReq(App& a, const QByteArray& m)
{
    quint32 plci = 0;
    quint16 info = 0;
    Call* c = plciRequest(a, m, &plci, &info);
    // Refused while a DISCONNECT_IND is already sent or still owed for this call.
    if (info == 0 && (c->legs[a.connection] == LegState::DisconnectSent || c->pendingDisconnect)) info = WrongState;
    confirm(a, m, plci, info);
    if (info != 0) return;
    if (c->legs[a.connection] == LegState::Offered) {
        // Clearing an offered call refuses it for this application.
        if (!c->rejected) c->rejected = 0x3490;
        disconnectLeg(*c, a, 0);
        return;
    }
    // From a leg that is neither offered nor disconnecting, the application's own clearing ends
    // the whole call with reason 0.
    endCall(*c, QStringLiteral("app"), 0);
}

void Simulator::disconnectResp(App& a, const QByteArray& m)
{
    const quint32 plci = peek32(m, 8);
    QStringList fields{field(QStringLiteral("plci"), hex32(plci))};
    Call* c = callByPlci(plci);
    const auto leg = c ? c->legs.find(a.connection) : decltype(c->legs.end()){};
    if (m.size() < 12 || !c || leg == c->legs.end() || leg->second != LegState::DisconnectSent) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("plci")));
        return;
    }
    logIn(a, m, fields);
    // Once the leg is gone the owner slot is cleared, and an ended call with no legs left is
    // forgotten.
    c->legs.erase(leg);
    if (c->owner == a.connection) c->owner = 0;
    if (c->state == CallState::Ended) forgetCall(*c);
}

void Simulator::facilityReq(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 address = r.u32();
    const quint16 selector = r.u16();
    const QByteArray parameter = r.structure();
    ByteReader p(parameter);
    // Selectors 1 and 3 begin their parameter with a function word; other selectors log function
    // 0.
    const quint16 function = selector == 1 || selector == 3 ? p.u16() : 0;
    QStringList fields{addressField(address), field(QStringLiteral("selector"), selector),
                       field(QStringLiteral("function"), function), field(QStringLiteral("param"), hex(parameter))};
    logIn(a, m, fields);
    const quint16 number = peek16(m, 6);
    const Profile& profile = config_.profile;
    // An NCCI address is looked up whole; otherwise its low 16 bits are taken as a PLCI.
    Call* c = address & 0xFFFF0000u ? callByNcci(address) : callByPlci(address & 0xFFFF);
    // ownCall: this application owns the connected call, and an NCCI address must be the call's
    // current NCCI.
    const bool ownCall = c && c->owner == a.connection && c->state == CallState::Connected &&
                         ((address & 0xFFFF0000u) == 0 || c->ncci == address);
    const bool involved = c && c->legs.count(a.connection);
    auto reply = [&](quint16 info, const QByteArray& confParameter) {
        const QByteArray params =
            ByteWriter().u32(address).u16(info).u16(selector).structure(confParameter).bytes();
        sendMessage(a, FACILITY, CONF, number, params,
                    {addressField(address), field(QStringLiteral("info"), hex16(info)),
                     field(QStringLiteral("selector"), selector), field(QStringLiteral("param"), hex(confParameter))});
    };
    if (!r.ok()) return reply(BadParameter, {});
    // Each selector is served only if the profile offers it.
    const bool supported = (selector == 1 && profile.dtmf()) || (selector == 3 && profile.supplementary());
    if (!supported) return reply(FacilityNotSupported, {});
    if (!p.ok()) return reply(BadParameter, {});
    if (selector == 1) { // DTMF
        // An application that still has a leg but does not own the call gets WrongState; one
        // without a leg gets IllegalAddress.
        if (!ownCall) return reply(involved ? WrongState : IllegalAddress, {});
        quint16 dtmfInfo = 0;
        // Function 1 starts DTMF listening at this address and 2 stops it; 3 changes nothing, and
        // any other function is answered with 2 in the parameter.
        if (function == 1) {
            c->dtmfListening = true;
            c->dtmfAddress = address;
        } else if (function == 2) {
            c->dtmfListening = false;
        } else if (function != 3) {
            dtmfInfo = 2; // unknown DTMF request
        }
        return reply(0, ByteWriter().u16(dtmfInfo).bytes());
    }
    // Supplementary services: function, then a struct of its parameters.
    const QByteArray serviceParameter = p.structure();
    if (!p.ok()) return reply(BadParameter, {});
    // Function 0 asks which services exist; it is answered only for a valid controller address,
    // with the profile's supplementaryServices mask.
    if (function == 0) {
        const bool controller = (address & ~0x7Fu) == 0 && int(address) >= 1 && int(address) <= profile.controllers;
        if (!controller) return reply(IllegalAddress, {});
        const QByteArray services = ByteWriter().u16(0).u32(profile.supplementaryServices).bytes();
        return reply(0, ByteWriter().u16(0).structure(services).bytes());
    }
    if (function != 4 || !(profile.supplementaryServices & 0x2)) // suspend needs terminal portability
        return reply(0, ByteWriter().u16(function).structure(ByteWriter().u16(ServiceNotSupported).bytes()).bytes());
    // Suspend is accepted only on the owner's connected call, addressed by PLCI.
    if (!ownCall || address & 0xFFFF0000u) return reply(involved ? WrongState : IllegalAddress, {});
    ByteReader s(serviceParameter);
    const QByteArray identity = s.structure();
    // The identity structure may hold at most 8 bytes.
    if (!s.ok() || identity.size() > 8) return reply(BadParameter, {});
    // On success the order is FACILITY_CONF, then a FACILITY_IND for the suspend, then a PARK
    // event with the identity, then the call ends by park.
    reply(0, ByteWriter().u16(4).structure(ByteWriter().u16(0).bytes()).bytes());
    const QByteArray indication =
        ByteWriter().u32(c->plci).u16(3).structure(ByteWriter().u16(4).structure(ByteWriter().u16(0).bytes()).bytes()).bytes();
    sendMessage(a, FACILITY, IND, nextNumber(a), indication,
                {field(QStringLiteral("plci"), hex32(c->plci)), field(QStringLiteral("selector"), 3),
                 field(QStringLiteral("function"), 4)});
    event(QStringLiteral("PARK"), {field(QStringLiteral("call"), c->number),
                                   field(QStringLiteral("identity"), QString::fromLatin1(identity))});
    endCall(*c, QStringLiteral("park"), 0);
}

void Simulator::plainResp(App& a, const QByteArray& m)
{
    const quint32 address = peek32(m, 8);
    const quint8 command = static_cast<quint8>(m[4]);
    QStringList fields{addressField(address)};
    bool known = false;
    if (command == CONNECT_B3_ACTIVE || command == RESET_B3 || command == CONNECT_B3_T90_ACTIVE) {
        const Call* c = callByNcci(address);
        // B3 responses need the NCCI of a call this application owns, MANUFACTURER is always
        // accepted, and the rest need a leg on the PLCI's call.
        known = c && c->owner == a.connection;
    } else if (command == MANUFACTURER) {
        known = true;
    } else {
        const Call* c = callByPlci(address & 0xFFFF);
        known = c && c->legs.count(a.connection);
    }
    if (!known) fields << field(QStringLiteral("error"), QStringLiteral("address"));
    logIn(a, m, fields);
}

void Simulator::unservedReq(App& a, const QByteArray& m)
{
    // The simulated network only offers calls: outgoing calls, protocol changes, resets and
    // information requests are refused with a real info value.
    const quint8 command = static_cast<quint8>(m[4]);
    // The address is echoed in the confirmation; RESET_B3 gets ResetNotSupported and the others
    // WrongState.
    const quint32 address = peek32(m, 8);
    logIn(a, m, {addressField(address)});
    confirm(a, m, address, command == RESET_B3 ? ResetNotSupported : WrongState);
}

// --- messages to an application and the transcript ----------------------------------------------

quint16 Simulator::nextNumber(App& a)
{
    // Message numbers run from 1 to 0x7FFF per application and then start again at 1.
    a.number = a.number >= 0x7FFF ? 1 : a.number + 1;
    return a.number;
}

void Simulator::sendMessage(App& a, quint8 command, quint8 sub, quint16 number, const QByteArray& params,
                            QStringList fields, const QByteArray& payload)
{
    // The length counts the 8 header bytes plus params but not payload, so DATA_B3_IND data
    // follows outside the declared length, as in a DATA_B3_REQ.
    const QByteArray header =
        ByteWriter().u16(static_cast<quint16>(8 + params.size())).u16(static_cast<quint16>(a.id)).u8(command)
            .u8(sub).u16(number).bytes();
    const QByteArray message = header + params;
    fields.prepend(field(QStringLiteral("num"), number));
    // Raw hex is logged only for messages without payload, which keeps audio out of the
    // transcript.
    if (payload.isEmpty()) fields << field(QStringLiteral("raw"), hex(message));
    transcript_.write(host_.nowUs(), Direction::ToApp, a.id, messageName(command, sub), fields);
    host_.send(a.connection, frame(message + payload));
}

void Simulator::confirm(App& a, const QByteArray& request, quint32 address, quint16 info)
{
    const quint8 command = static_cast<quint8>(request[4]);
    ByteWriter params;
    params.u32(address);
    QStringList fields{addressField(address)};
    if (command == DATA_B3) {
        // A DATA_B3_CONF repeats the request's handle, read from offset 18.
        params.u16(peek16(request, 18));
        fields << field(QStringLiteral("handle"), peek16(request, 18));
    }
    params.u16(info);
    // A FACILITY_CONF repeats the selector from offset 12.
    if (command == FACILITY) params.u16(peek16(request, 12)).u8(0); // the selector, no parameter
    fields << field(QStringLiteral("info"), hex16(info));
    sendMessage(a, command, CONF, peek16(request, 6), params.bytes(), fields);
}

void Simulator::logIn(App& a, const QByteArray& m, QStringList fields)
{
    fields.prepend(field(QStringLiteral("num"), peek16(m, 6)));
    const bool data = static_cast<quint8>(m[4]) == DATA_B3 && static_cast<quint8>(m[5]) == REQ;
    // For a DATA_B3_REQ only the message part is logged, not its data, and never more than the
    // frame holds.
    fields << field(QStringLiteral("raw"), hex(data ? m.left(std::min<int>(peek16(m, 0), m.size())) : m));
    transcript_.write(host_.nowUs(), Direction::FromApp, a.id,
                      messageName(static_cast<quint8>(m[4]), static_cast<quint8>(m[5])), fields);
}

void Simulator::error(int appl, const QString& text, const QByteArray& m)
{
    transcript_.write(host_.nowUs(), Direction::Event, appl, QStringLiteral("ERROR"),
                      {field(QStringLiteral("text"), text), field(QStringLiteral("raw"), hex(m))});
}

void Simulator::event(const QString& name, QStringList fields, std::optional<qint64> atUs)
{
    // atUs lets an event carry the line time it belongs to, as renderKeys does for tones it mixes
    // in ahead.
    transcript_.write(atUs.value_or(host_.nowUs()), Direction::Event, 0, name, fields);
}

// --- the network side of a call -----------------------------------------------------------------

quint64 Simulator::at(Call& c, qint64 atUs, std::function<void(Call&)> task)
{
    // The id is shared so that the lambda can read the value schedule returns, which only exists
    // after the call.
    auto id = std::make_shared<quint64>(0);
    const int number = c.number;
    *id = host_.schedule(atUs, [this, number, id, task = std::move(task)] {
        // The task finds the call by number when it fires, so a forgotten call makes it do
        // nothing; it removes its own id from timers before running.
        Call* target = call(number);
        if (!target) return;
        target->timers.erase(*id);
        task(*target);
    });
    c.timers.insert(*id);
    return *id;
}

void Simulator::cancel(Call& c, quint64& timer)
{
    // 0 means no timer; the slot is reset so a second cancel does nothing.
    if (timer == 0) return;
    host_.cancel(timer);
    c.timers.erase(timer);
    timer = 0;
}

int Simulator::placeCall(const CallPlan& plan, QString* error, std::optional<qint64> fromUs)
{
    auto c = std::make_unique<Call>();
    if (!plan.audio.isEmpty()) {
        WaveData audio = readWaveFile(plan.audio);
        // Unreadable audio refuses the call before a number is taken.
        if (!audio.error.isEmpty()) {
            if (error) *error = audio.error;
            return 0;
        }
        c->audio = std::move(audio.samples);
    }
    c->number = nextCall_++;
    c->plan = plan;
    Call& placed = *c;
    calls_[placed.number] = std::move(c);
    // Each planned key becomes an open KeyState; they are armed only when audio starts.
    for (int i = 0; i < plan.keys.size(); ++i) placed.keys.push_back({plan.keys[i]});
    // at counts from fromUs, or from now, e.g. at=2s offers the call 2000000 us later.
    at(placed, fromUs.value_or(host_.nowUs()) + plan.atMs * 1000, [this](Call& t) { offer(t); });
    return placed.number;
}

int Simulator::busyChannels() const
{
    // Scheduled and ended calls do not count as busy.
    int busy = 0;
    for (const auto& [number, c] : calls_)
        busy += c->state == CallState::Offered || c->state == CallState::Connected;
    return busy;
}

quint32 Simulator::allocatePlci() const
{
    std::set<quint32> used;
    for (const auto& [number, c] : calls_) used.insert(c->plci);
    // Tries PLCIs 0x0101, 0x0201 up to 0xFF01 and takes the first unused one; 0 if all 255 are in
    // use.
    for (quint32 index = 1; index <= 0xFF; ++index) {
        const quint32 plci = (index << 8) | 1; // controller 1
        if (!used.count(plci)) return plci;
    }
    return 0;
}

void Simulator::offer(Call& c)
{
    const CallPlan& s = c.plan;
    c.state = CallState::Offered;
    // This call is already Offered, so it counts itself: with 2 B channels and two calls busy the
    // count is 3, and the new call gets no PLCI.
    c.plci = busyChannels() > config_.profile.bChannels ? 0 : allocatePlci();
    event(QStringLiteral("CALL"),
          {field(QStringLiteral("call"), c.number), field(QStringLiteral("plci"), hex32(c.plci)),
           field(QStringLiteral("called"), s.called), field(QStringLiteral("calling"), s.calling),
           field(QStringLiteral("cip"), s.cip), field(QStringLiteral("law"), lawName(s.law))});
    if (c.plci == 0) {
        endCall(c, QStringLiteral("busy"), 0x34A2); // no circuit / channel available
        return;
    }
    const QByteArray params = ByteWriter()
                                  .u32(c.plci)
                                  .u16(static_cast<quint16>(s.cip))
                                  .structure(s.calledPartyNumber())
                                  .structure(s.callingPartyNumber())
                                  .structure({}) // called party subaddress
                                  .structure({}) // calling party subaddress
                                  .structure(s.bearerCapability())
                                  .structure({}) // LLC
                                  .structure(s.highLayerCompatibility())
                                  .structure({}) // additional info
                                  .bytes();
    for (auto& [connection, a] : apps_) {
        // Bit 0 of the CIP mask accepts every CIP, e.g. cip 16 is offered when bit 16 or bit 0 is
        // set.
        const quint32 bit = 1u << s.cip;
        if (a->id == 0 || a->released || !(a->cipMask & (bit | 1u))) continue;
        c.legs[connection] = LegState::Offered;
        sendMessage(*a, CONNECT, IND, nextNumber(*a), params,
                    {field(QStringLiteral("plci"), hex32(c.plci)), field(QStringLiteral("cip"), s.cip),
                     field(QStringLiteral("called"), s.called), field(QStringLiteral("calling"), s.calling),
                     field(QStringLiteral("bc"), hex(s.bearerCapability()))});
    }
    // If no application accepts within ringMs, including when none listens, the call ends by
    // timeout with ringReason.
    c.ringTimer = at(c, host_.nowUs() + s.ringMs * 1000,
                     [this](Call& t) { endCall(t, QStringLiteral("timeout"), t.plan.ringReason); });
}

void Simulator::accept(Call& c, App& a)
{
    c.state = CallState::Connected;
    c.owner = a.connection;
    c.legs[a.connection] = LegState::Active;
    cancel(c, c.ringTimer);
    event(QStringLiteral("ANSWER"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("appl"), a.id)});
    // Applications still offered the call are cleared with AnotherApplication.
    for (auto& [connection, leg] : c.legs)
        if (leg == LegState::Offered) disconnectLeg(c, *app(connection), AnotherApplication);
    const QByteArray empty = ByteWriter().u8(0).u8(0).u8(0).bytes(); // connected number, subaddress, LLC
    sendMessage(a, CONNECT_ACTIVE, IND, nextNumber(a), ByteWriter().u32(c.plci).raw(empty).bytes(),
                {field(QStringLiteral("plci"), hex32(c.plci))});
    // The NCCI is the PLCI with 1 in the upper word, e.g. 0x0101 gives 0x00010101.
    c.ncci = 0x10000u | c.plci;
    c.b3 = B3State::IndSent;
    sendMessage(a, CONNECT_B3, IND, nextNumber(a), ByteWriter().u32(c.ncci).u8(0).bytes(),
                {field(QStringLiteral("ncci"), hex32(c.ncci))});
    // Blocks sent to the application never exceed the length it registered.
    c.blockSize = std::min(c.plan.blockSize, a.maxLen);
    // A WAVE file is recorded only when an output folder is set.
    if (!config_.outputDir.isEmpty())
        c.wave.open(QDir(config_.outputDir).absoluteFilePath(QStringLiteral("call-%1.wav").arg(c.number)));
}

void Simulator::disconnectLeg(Call& c, App& a, quint16 reason)
{
    // Marking the leg lets the matching DISCONNECT_RESP be accepted.
    c.legs[a.connection] = LegState::DisconnectSent;
    sendMessage(a, DISCONNECT, IND, nextNumber(a), ByteWriter().u32(c.plci).u16(reason).bytes(),
                {field(QStringLiteral("plci"), hex32(c.plci)), field(QStringLiteral("reason"), hex16(reason))});
}

void Simulator::startAudio(Call& c)
{
    c.t0Us = host_.nowUs();
    for (int i = 0; i < int(c.keys.size()); ++i) armKey(c, i);
    if (c.plan.hangupMs)
        c.hangupTimer = at(c, c.t0Us + *c.plan.hangupMs * 1000,
                           [this](Call& t) { endCall(t, QStringLiteral("caller"), t.plan.hangupReason); });
    // Block 0 starts a chain in which each block schedules the next.
    sendBlock(c, 0);
}

void Simulator::armKey(Call& c, int index)
{
    // Key times count from t0Us, the line time of block 0.
    at(c, c.t0Us + c.keys[index].key.atMs * 1000, [this, index](Call& t) { deliverKey(t, index); });
}

void Simulator::sendBlock(Call& c, qint64 index)
{
    App* a = app(c.owner);
    // The chain stops, with nothing rescheduled, once B3 is not active or the owner is gone.
    if (c.b3 != B3State::Active || !a) return;
    const qint64 first = index * c.blockSize;
    // Tones of keys starting before the end of this block are rendered first, so this block's mix
    // includes them.
    renderKeys(c, first + c.blockSize);
    std::vector<int16_t> samples(c.blockSize, 0);
    for (int i = 0; i < c.blockSize; ++i) {
        const qint64 n = first + i;
        // Past the end of the audio the line is silent; tones are added on top and the sum is
        // clamped to 16 bits.
        int value = n < qint64(c.audio.size()) ? c.audio[n] : 0;
        for (const auto& [start, tone] : c.tones)
            if (n >= start && n < start + qint64(tone.size())) value += tone[n - start];
        samples[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
    }
    // Like a controller's receive buffer: while the application's window is full, blocks wait (up to
    // Backlog of them; older ones are lost) and leave as soon as a DATA_B3_RESP makes room.
    c.backlog.emplace_back(index, encodeBlock(c.plan.law, samples.data(), c.blockSize));
    // The window is measured in blocks, not bytes.
    if (c.backlog.size() > Backlog) {
        event(QStringLiteral("DROP"), {field(QStringLiteral("call"), c.number),
                                       field(QStringLiteral("block"), c.backlog.front().first),
                                       field(QStringLiteral("why"), QStringLiteral("window"))});
        c.backlog.pop_front();
    }
    deliverBlocks(c);
    // The next block is timed from t0Us, not from now, so timing does not drift: with 160-byte
    // blocks block 1 goes at t0Us plus 20000 us.
    at(c, c.t0Us + (index + 1) * c.blockSize * UsPerByte, [this, index](Call& t) { sendBlock(t, index + 1); });
}

void Simulator::deliverBlocks(Call& c)
{
    App* a = app(c.owner);
    // At most the application's maxBlocks indications may be awaiting a DATA_B3_RESP at once.
    while (a && c.b3 == B3State::Active && !c.backlog.empty() && int(c.indications.size()) < a->maxBlocks) {
        const auto [index, codes] = c.backlog.front();
        c.backlog.pop_front();
        while (c.indications.count(c.nextHandle)) ++c.nextHandle;
        // Handles still awaiting a response are skipped.
        const quint16 handle = c.nextHandle++;
        c.indications.insert(handle);
        // 30-byte form: NCCI, 32-bit data pointer, length, handle, flags, 64-bit data pointer.
        const QByteArray params = ByteWriter().u32(c.ncci).u32(0).u16(static_cast<quint16>(codes.size()))
                                      .u16(handle).u16(0).u64(0).bytes();
        sendMessage(*a, DATA_B3, IND, nextNumber(*a), params,
                    {field(QStringLiteral("ncci"), hex32(c.ncci)), field(QStringLiteral("len"), codes.size()),
                     field(QStringLiteral("handle"), handle), field(QStringLiteral("block"), index)},
                    codes);
    }
}

void Simulator::renderKeys(Call& c, qint64 endSample)
{
    for (KeyState& k : c.keys) {
        // 8 samples per millisecond, e.g. a key at 250 ms starts at sample 2000.
        const qint64 start = k.key.atMs * 8;
        if (k.state != KeyState::Open || start >= endSample) continue;
        const KeyMode mode = c.plan.keyMode;
        // Facility mode, or Auto while the application listens for DTMF, leaves the key to
        // deliverKey.
        if (mode == KeyMode::Facility || (mode == KeyMode::Auto && c.dtmfListening)) continue;
        // In-band: a tone pair of the key's length, mixed into the caller's audio.
        dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
        dtmf_tx_set_level(tx, c.plan.levelDbm0, c.plan.twistDb);
        dtmf_tx_set_timing(tx, c.plan.toneMs, 0);
        const char digit = k.key.digit.toLatin1();
        dtmf_tx_put(tx, &digit, 1);
        // Room for toneMs worth of samples; the vector is then cut to what dtmf_tx produced, or
        // emptied if it returns a negative count.
        std::vector<int16_t> tone(c.plan.toneMs * 8, 0);
        tone.resize(std::max(0, dtmf_tx(tx, tone.data(), int(tone.size()))));
        dtmf_tx_free(tx);
        c.tones[start] = std::move(tone);
        // InBand keeps deliverKey from also reporting this key.
        k.state = KeyState::InBand;
        // The event carries the key's planned line time even though it is rendered ahead of it.
        event(QStringLiteral("KEY"),
              {field(QStringLiteral("call"), c.number), field(QStringLiteral("digit"), QString(k.key.digit)),
               field(QStringLiteral("mode"), QStringLiteral("inband"))},
              c.t0Us + k.key.atMs * 1000);
    }
}

void Simulator::deliverKey(Call& c, int index)
{
    KeyState& k = c.keys[index];
    // Keys already rendered in-band or delivered are skipped.
    if (k.state != KeyState::Open) return;
    k.state = KeyState::Done;
    App* a = app(c.owner);
    // Facility delivery needs a mode other than InBand, DTMF listening, and a present owner of the
    // connected call; otherwise the key is logged as lost.
    const bool facility = c.plan.keyMode != KeyMode::InBand && c.dtmfListening && a && c.state == CallState::Connected;
    QStringList fields{field(QStringLiteral("call"), c.number), field(QStringLiteral("digit"), QString(k.key.digit)),
                       field(QStringLiteral("mode"), facility ? QStringLiteral("facility") : QStringLiteral("lost"))};
    event(QStringLiteral("KEY"), fields);
    if (!facility) return;
    const QByteArray digits(1, k.key.digit.toLatin1());
    sendMessage(*a, FACILITY, IND, nextNumber(*a),
                ByteWriter().u32(c.dtmfAddress).u16(1).structure(digits).bytes(),
                {addressField(c.dtmfAddress), field(QStringLiteral("selector"), 1),
                 field(QStringLiteral("digits"), QString::fromLatin1(digits))});
}

void Simulator::airDone(Call& c)
{
    // Blocks air in the order accepted, since lineFreeUs only grows, so the front is the one whose
    // time ended.
    if (c.sending.empty()) return;
    const Sending s = c.sending.front();
    c.sending.pop_front();
    // The application's audio goes into the WAVE file as it airs.
    c.wave.append(decodeBlock(c.plan.law, s.data));
    App* a = app(c.owner);
    if (!a) return;
    const QByteArray params = ByteWriter().u32(c.ncci).u16(s.handle).u16(s.info).bytes();
    sendMessage(*a, DATA_B3, CONF, s.number, params,
                {field(QStringLiteral("ncci"), hex32(c.ncci)), field(QStringLiteral("handle"), s.handle),
                 field(QStringLiteral("info"), hex16(s.info))});
}

void Simulator::stopB3(Call& c)
{
    // Does nothing when B3 is already down or its DISCONNECT_B3_IND is already out.
    if (c.b3 == B3State::None || c.b3 == B3State::DisconnectSent) return;
    for (Sending& s : c.sending) {
        cancel(c, s.timer);
        event(QStringLiteral("DROP"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("handle"), s.handle),
                                       field(QStringLiteral("why"), QStringLiteral("cleared"))});
    }
    c.sending.clear();
    c.backlog.clear();
    App* a = app(c.owner);
    // Without the owner's application or its leg, B3 is cleared without a message.
    if (!a || !c.legs.count(c.owner)) {
        c.b3 = B3State::None;
        c.ncci = 0;
        return;
    }
    c.b3 = B3State::DisconnectSent;
    sendMessage(*a, DISCONNECT_B3, IND, nextNumber(*a), ByteWriter().u32(c.ncci).u16(0).u8(0).bytes(),
                {field(QStringLiteral("ncci"), hex32(c.ncci)), field(QStringLiteral("reason"), hex16(0))});
}

void Simulator::endCall(Call& c, const QString& by, quint16 reason)
{
    // Runs once per call; later calls return at once.
    if (c.state == CallState::Ended) return;
    c.state = CallState::Ended;
    for (quint64 timer : c.timers) host_.cancel(timer);
    c.timers.clear();
    c.ringTimer = c.hangupTimer = 0;
    c.wave.close();
    event(QStringLiteral("END"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("by"), by),
                                  field(QStringLiteral("reason"), hex16(reason)),
                                  field(QStringLiteral("wave"), c.wave.path())});
    // Legs still offered, other than the owner, get a DISCONNECT_IND with the reason.
    for (auto& [connection, leg] : c.legs)
        if (leg == LegState::Offered && connection != c.owner) disconnectLeg(c, *app(connection), reason);
    const auto owner = c.legs.find(c.owner);
    // For an active owner the order is DISCONNECT_B3_IND, its response, then DISCONNECT_IND with
    // the reason, sent from disconnectB3Resp through pendingDisconnect.
    if (c.owner != 0 && owner != c.legs.end() && owner->second == LegState::Active) {
        if (c.b3 == B3State::IndSent || c.b3 == B3State::Active) {
            c.pendingDisconnect = reason;
            stopB3(c);
        } else if (c.b3 == B3State::DisconnectSent) {
            c.pendingDisconnect = reason;
        } else {
            disconnectLeg(c, *app(c.owner), reason);
        }
    } else {
        stopB3(c);
    }
    // The call is erased only if no legs remain, otherwise after the last DISCONNECT_RESP; once
    // erased, c must not be used.
    forgetCall(c);
}

void Simulator::forgetCall(Call& c)
{
    if (c.state != CallState::Ended || !c.legs.empty()) return;
    for (quint64 timer : c.timers) host_.cancel(timer);
    calls_.erase(c.number);
}

bool Simulator::hangup(int number, std::optional<quint16> reason, QString* error)
{
    Call* c = call(number);
    if (!c || c->state == CallState::Ended) {
        if (error) *error = QStringLiteral("no call %1 in progress").arg(number);
        return false;
    }
    // Without an explicit reason, a connected call uses hangupReason and an unanswered one
    // ringReason.
    const quint16 own = c->state == CallState::Connected ? c->plan.hangupReason : c->plan.ringReason;
    endCall(*c, QStringLiteral("caller"), reason.value_or(own));
    return true;
}

bool Simulator::pressKeys(int number, const QString& digits, QString* error)
{
    static const QString allowed = QStringLiteral("0123456789*#ABCD");
    Call* c = call(number);
    // t0Us < 0 means B3 never started, so key times would have no base.
    if (!c || c->state != CallState::Connected || c->t0Us < 0) {
        if (error) *error = QStringLiteral("call %1 is not connected").arg(number);
        return false;
    }
    for (QChar digit : digits)
        if (!allowed.contains(digit.toUpper())) {
            if (error) *error = QStringLiteral("not a key: %1").arg(digit);
            return false;
        }
    // Start with the next block not yet on the line, so that in-band tones can still be mixed in.
    const qint64 elapsedMs = (host_.nowUs() - c->t0Us) / 1000;
    // Example: blockSize 160 gives blockMs 20; at 45 ms elapsed the first key goes at 60 ms, and
    // each further key toneMs plus 60 ms later.
    const qint64 blockMs = (c->blockSize + 7) / 8;
    qint64 atMs = (elapsedMs / blockMs + 1) * blockMs;
    for (QChar digit : digits) {
        c->keys.push_back({KeyPress{digit.toUpper(), atMs}});
        armKey(*c, int(c->keys.size()) - 1);
        atMs += c->plan.toneMs + 60;
    }
    return true;
}

QString Simulator::status() const
{
    // Indexed by the numeric value of CallState.
    static const char* const states[] = {"scheduled", "offered", "connected", "ended"};
    int registered = 0;
    for (const auto& [connection, a] : apps_) registered += a->id != 0 && !a->released;
    QStringList calls;
    for (const auto& [number, c] : calls_)
        calls << QStringLiteral("%1:%2").arg(number).arg(QLatin1String(states[int(c->state)]));
    // E.g. "apps=1 calls=3:connected,4:offered", with "-" when there are no calls.
    return QStringLiteral("apps=%1 calls=%2").arg(registered).arg(calls.isEmpty() ? QStringLiteral("-") : calls.join(','));
}

} // namespace isdnsim
