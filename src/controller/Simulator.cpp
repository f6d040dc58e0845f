// The simulator's core: the profile, connections, registration, dispatch of messages, replies and transcript.
#include "Simulator.h"

#include "SimulatorInternal.h"
#include "Wire.h"

#include <QDir>

namespace capictl {

namespace {

constexpr int MaxBlocks = 7;     // CAPI 2.0 allows at most 7 unconfirmed data blocks
constexpr int MinBlockLen = 128;
constexpr int MaxBlockLen = 2048; // keeps every frame within what the library can receive

// Unknown commands print as CMD_ and two hex digits, e.g. 0x41 gives CMD_41.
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
    return QStringLiteral("CMD_%1").arg(command, 2, 16, QLatin1Char('0'));
}

QString messageName(quint8 command, quint8 sub)
{
    static const char* const subs[] = {"_REQ", "_CONF", "_IND", "_RESP"};
    // REQ through RESP index the table in that order, so they are taken as consecutive values; any
    // other sub becomes "_" and two hex digits.
    const QString suffix = sub >= REQ && sub <= RESP ? QLatin1String(subs[sub - REQ])
                                                     : QStringLiteral("_%1").arg(sub, 2, 16, QLatin1Char('0'));
    return commandName(command) + suffix;
}

} // namespace

// The address field of a message: controller, PLCI or NCCI, by how many parts are set.
QString addressField(quint32 address)
{
    // Tested from the widest part down: bits in the upper half mean an NCCI, bits 8..15 a PLCI,
    // else only the low 7 bits are shown as the controller.
    if (address & 0xFFFF0000u) return field(QStringLiteral("ncci"), hex32(address));
    if (address & 0xFF00u) return field(QStringLiteral("plci"), hex32(address));
    return field(QStringLiteral("ctrl"), address & 0x7F);
}

int Profile::channels(int controller) const
{
    // Controllers count from 1; one without its own entry in controllerChannels gets the default
    // bChannels.
    return controller >= 1 && controller <= int(controllerChannels.size()) ? controllerChannels[controller - 1]
                                                                          : bChannels;
}

QByteArray Profile::bytes(int controller) const
{
    ByteWriter profile;
    // Controller 0 asks only for the number of controllers; a controller past that count gets an
    // all-zero block.
    if (controller == 0) {
        profile.u16(static_cast<quint16>(controllers));
    } else if (controller <= controllers) {
        profile.u16(static_cast<quint16>(controllers)).u16(static_cast<quint16>(channels(controller)));
        profile.u32(globalOptions).u32(b1Protocols).u32(b2Protocols).u32(b3Protocols);
    }
    QByteArray bytes = profile.bytes();
    // Always padded to the fixed 64 bytes the reply carries.
    bytes.resize(64, '\0');
    return bytes;
}

Simulator::Simulator(SimulatorHost& host, Transcript& transcript, SimulatorConfig config)
    : host_(host), transcript_(transcript), config_(std::move(config)), nextId_(config_.firstApplId)
{
    if (!config_.outputDir.isEmpty()) QDir().mkpath(config_.outputDir);
}

Simulator::~Simulator()
{
    // Cancels each call's pending timers so that no scheduled task outlives the simulator it
    // refers to.
    for (auto& [number, c] : calls_)
        for (quint64 timer : c->timers) host_.cancel(timer);
}

Simulator::App* Simulator::app(int connection)
{
    // Null for a connection that has closed or never opened.
    const auto it = apps_.find(connection);
    return it == apps_.end() ? nullptr : it->second.get();
}

Simulator::Call* Simulator::call(int number)
{
    const auto it = calls_.find(number);
    return it == calls_.end() ? nullptr : it->second.get();
}

NetworkSide* Simulator::network(const Call& c) const
{
    // Only calls planned as network calls get the NetworkSide.
    return c.plan.network ? network_ : nullptr;
}

Simulator::Call* Simulator::callByPlci(quint32 plci)
{
    // PLCI 0 means none assigned yet, so 0 never matches.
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
    // A new App has no id until REGISTER assigns one.
    auto a = std::make_unique<App>();
    a->connection = connection;
    apps_[connection] = std::move(a);
}

void Simulator::dataReceived(int connection, const QByteArray& bytes)
{
    App* a = app(connection);
    if (!a) return;
    a->reader.feed(bytes);
    // The App is looked up again after each frame in case handling it removed the connection; an
    // incomplete frame stays buffered for the next feed.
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
    // An app that closes without RELEASE is released as "eof" so its id and calls are freed; bytes
    // left in the reader mean the peer stopped mid-frame.
    if (a->id != 0 && !a->released) release(*a, QStringLiteral("eof"));
    if (a->reader.pending() > 0) error(a->id, QStringLiteral("connection closed inside a frame"));
    apps_.erase(connection);
}

void Simulator::handleFrame(int connection, const QByteArray& message)
{
    App& a = *app(connection);
    // Library requests carry 0x20 and 0x80 at bytes 4 and 5 and need at least 12 bytes, since byte
    // 11 picks the operation.
    const bool libraryRequest = message.size() >= 12 && static_cast<quint8>(message[4]) == 0x20 &&
                                static_cast<quint8>(message[5]) == 0x80;
    if (!libraryRequest) {
        handleMessage(a, message);
        return;
    }
    // Byte 11 selects REGISTER (0), RELEASE (1) or GET_PROFILE (2).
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
    ByteReader r(m, 14);
    const int maxConnections = r.u16();
    const int maxBlocks = r.u16();
    const int maxLen = r.u16();
    quint16 info = 0;
    // The first failing check sets info: unreadable limits, no connections, blocks under 128
    // bytes, then blocks over 2048 bytes or a block count outside 1..7.
    if (!r.ok()) info = 0x1008;
    else if (maxConnections < 1) info = 0x1005;
    else if (maxLen < MinBlockLen) info = 0x1002;
    else if (maxLen > MaxBlockLen || maxBlocks < 1 || maxBlocks > MaxBlocks) info = 0x1003;
    int id = 0;
    if (info == 0) {
        // Ids rotate through the range so that a stale entry of an ended process is reused late.
        const int size = config_.lastApplId - config_.firstApplId + 1;
        // At most size candidates, starting at nextId_ and wrapping: with ids 17..32 and nextId_
        // 31 it tries 31, 32, 17, 18 and so on, taking the first unused.
        for (int i = 0; i < size && id == 0; ++i) {
            const int candidate = config_.firstApplId + (nextId_ - config_.firstApplId + i) % size;
            if (!usedIds_.count(candidate)) id = candidate;
        }
        if (id == 0) info = 0x1001;
    }
    QByteArray reply = ByteWriter().u8(0x80).u8(18).u16(18).u16(static_cast<quint16>(id)).u8(0x20).u8(0x81)
                           .u16(1).bytes();
    // Zero padding up to 18 bytes comes before the 16-bit info.
    reply.resize(2 + 16, '\0');
    reply += ByteWriter().u16(info).bytes();
    QStringList fields{field(QStringLiteral("maxconn"), maxConnections), field(QStringLiteral("blocks"), maxBlocks),
                       field(QStringLiteral("len"), maxLen), field(QStringLiteral("info"), hex16(info))};
    // Logged before sending and also for refusals, with id 0 when none was given.
    transcript_.write(host_.nowUs(), Direction::FromApp, id, QStringLiteral("REGISTER"), fields);
    host_.send(a.connection, reply);
    // A refused registration is closed after its reply and the App keeps id 0.
    if (info != 0) {
        host_.close(a.connection);
        return;
    }
    a.id = id;
    a.maxBlocks = maxBlocks;
    a.maxLen = maxLen;
    usedIds_.insert(id);
    // The next search starts just past this id, wrapping to firstApplId after lastApplId.
    nextId_ = id + 1 > config_.lastApplId ? config_.firstApplId : id + 1;
}

void Simulator::handleProfile(App& a, const QByteArray& m)
{
    const int controller = peek16(m, 14);
    QByteArray reply = ByteWriter().u8(0x80).u8(82).u16(82).u16(0).u8(0x20).u8(0x81).u16(1).bytes();
    // Zero padding up to 20 bytes comes before the 64-byte profile.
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
    // Dropping the outstanding indications and marking the app released also stops it holding a
    // lockstep line, since awaitingResponses skips released apps.
    a.released = true;
    a.listens.clear();
    a.unanswered.clear();
    usedIds_.erase(a.id);
    // Call numbers are gathered first, so that ending or forgetting calls does not disturb the
    // walk over calls_.
    std::vector<int> involved;
    for (auto& [number, c] : calls_)
        if (c->legs.count(a.connection)) involved.push_back(number);
    for (int number : involved) {
        Call* c = call(number);
        c->legs.erase(a.connection);
        // Only a connected call owned by this app is ended; a call already ended is forgotten, and
        // calls in other states stay for their remaining legs.
        if (c->owner == a.connection && c->state == CallState::Connected)
            endCall(*c, QStringLiteral("release"), 0);
        else if (c->state == CallState::Ended) forgetCall(*c);
    }
}

// --- messages from an application ---------------------------------------------------------------

void Simulator::handleMessage(App& a, const QByteArray& m)
{
    // Messages outside a registration are only logged, never confirmed, with at most 64 bytes
    // shown.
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
    const bool data = command == DATA_B3 && sub == REQ;
    // DATA_B3_REQ is exempt because its data block follows the message, so the frame is longer
    // than the stated length.
    if (!data && peek16(m, 0) != m.size()) {
        logIn(a, m, {field(QStringLiteral("error"), QStringLiteral("length"))});
        // A bad request still gets a confirmation carrying the error and the address from offset
        // 8; other subcommands are only logged.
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
        // Answered, even if the response itself is refused below.
        a.unanswered.erase({command, peek16(m, 6)});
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
    // Everything not dispatched above, including unknown subcommands, ends here as unsupported.
    logIn(a, m, {field(QStringLiteral("error"), QStringLiteral("unsupported"))});
}

// --- messages to an application and the transcript ----------------------------------------------

quint16 Simulator::nextNumber(App& a)
{
    // Numbers run 1..0x7FFF and then wrap to 1.
    a.number = a.number >= 0x7FFF ? 1 : a.number + 1;
    return a.number;
}

void Simulator::sendMessage(App& a, quint8 command, quint8 sub, quint16 number, const QByteArray& params,
                            QStringList fields, const QByteArray& payload)
{
    // The stated length counts the 8-byte header and params but not the payload, which travels
    // behind the message.
    const QByteArray header =
        ByteWriter().u16(static_cast<quint16>(8 + params.size())).u16(static_cast<quint16>(a.id)).u8(command)
            .u8(sub).u16(number).bytes();
    const QByteArray message = header + params;
    fields.prepend(field(QStringLiteral("num"), number));
    // Each indication waits for its response under (command, number); handleMessage removes it
    // when the response arrives.
    if (sub == IND) a.unanswered.insert({command, number});
    // Raw hex is logged only without a payload, which keeps data blocks out of the transcript.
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
    // DATA_B3_CONF echoes the data handle from offset 18 of the request.
    if (command == DATA_B3) {
        params.u16(peek16(request, 18));
        fields << field(QStringLiteral("handle"), peek16(request, 18));
    }
    params.u16(info);
    if (command == FACILITY) params.u16(peek16(request, 12)).u8(0); // the selector, no parameter
    fields << field(QStringLiteral("info"), hex16(info));
    // The confirmation reuses the request's message number from offset 6.
    sendMessage(a, command, CONF, peek16(request, 6), params.bytes(), fields);
}

void Simulator::logIn(App& a, const QByteArray& m, QStringList fields)
{
    fields.prepend(field(QStringLiteral("num"), peek16(m, 6)));
    const bool data = static_cast<quint8>(m[4]) == DATA_B3 && static_cast<quint8>(m[5]) == REQ;
    // For DATA_B3_REQ only the message part, at most its stated length, is logged.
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
    // An event may carry its own time, such as a scheduled moment; otherwise the host's current
    // line time is used.
    transcript_.write(atUs.value_or(host_.nowUs()), Direction::Event, 0, name, fields);
}

bool Simulator::awaitingResponses() const
{
    for (const auto& [connection, a] : apps_)
        if (!a->released && !a->unanswered.empty()) return true;
    return false;
}

QString Simulator::status() const
{
    // The state's integer value indexes this table, so the names follow CallState's order.
    static const char* const states[] = {"scheduled", "offered", "connected", "ended"};
    int registered = 0;
    for (const auto& [connection, a] : apps_) registered += a->id != 0 && !a->released;
    QStringList calls;
    for (const auto& [number, c] : calls_)
        calls << QStringLiteral("%1:%2").arg(number).arg(QLatin1String(states[int(c->state)]));
    // Two apps and calls 1 and 3 give "apps=2 calls=1:connected,3:offered"; with no calls it reads
    // "calls=-".
    return QStringLiteral("apps=%1 calls=%2").arg(registered).arg(calls.isEmpty() ? QStringLiteral("-") : calls.join(','));
}

} // namespace capictl
