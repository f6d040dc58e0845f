// The B channel: its B3 connection, the caller's audio at line pace, the application's blocks on the line.
#include "SimulatorInternal.h"
#include "Wire.h"

namespace capictl {

namespace {

constexpr qint64 UsPerByte = 125; // 8000 bytes per second
constexpr size_t Backlog = 64;    // caller blocks a full window can hold back

} // namespace

// Handles the application's answer to a CONNECT_B3_IND, with parameters read from byte 8 on. With
// reject 0 the B3 connection becomes Active, CONNECT_B3_ACTIVE_IND goes out and the caller's audio
// starts. Any other reject value leaves the call without a B3 connection: the caller's hangup
// timer is armed from now and stopB3 takes the B3 state down.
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
    // A response gets no confirmation, so a malformed or misdirected one is only recorded in the
    // transcript and changes nothing.
    if (!fault.isEmpty()) {
        logIn(a, m, fields << field(QStringLiteral("error"), fault));
        return;
    }
    logIn(a, m, fields);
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
    // The state is still IndSent here, so stopB3 sends DISCONNECT_B3_IND and moves to
    // DisconnectSent instead of returning early.
    stopB3(*c);
}

// Handles the application's audio for the line. The first failing check picks the info value, and
// an error is confirmed at once. An accepted block is confirmed only by airDone, once its air time
// has passed. It waits in c->sending with its timer until then.
void Simulator::dataB3Req(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    r.u32(); // 32-bit data pointer: meaningless here
    const int length = r.u16();
    const quint16 handle = r.u16();
    const quint16 flags = r.u16();
    // The message's own length field comes first, and the block's bytes must follow the message
    // exactly. For example, with messageLength 22 and length 160, m must be 182 bytes.
    const int messageLength = peek16(m, 0);
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci)), field(QStringLiteral("len"), length),
                       field(QStringLiteral("handle"), handle), field(QStringLiteral("flags"), flags)};
    Call* c = callByNcci(ncci);
    quint16 info = 0;
    // 22 is the 8 bytes before the parameters plus the 14 bytes of NCCI, pointer, length, handle
    // and flags read above.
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
    // The message number read at offset 6 is kept for the DATA_B3_CONF, and the block's bytes are
    // everything after the message.
    Sending s{handle, peek16(m, 6), m.mid(messageLength), quint16(flags ? FlagsIgnored : 0), 0};
    s.timer = at(*c, c->lineFreeUs, [this](Call& t) { airDone(t); });
    c->sending.push_back(s);
    // The network side gets the decoded samples as soon as the block is accepted, while the
    // confirmation waits for the air time.
    if (NetworkSide* n = network(*c)) n->transmit(c->number, decodeBlock(c->plan.law, s.data));
}

// Answers a DATA_B3_IND. Erasing the handle frees one slot of the application's window, so waiting
// caller blocks can leave at once. An unknown or already answered handle fails the erase and is
// only logged.
void Simulator::dataB3Resp(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 ncci = r.u32();
    const quint16 handle = r.u16();
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci)), field(QStringLiteral("handle"), handle)};
    Call* c = callByNcci(ncci);
    if (!r.ok() || !c || c->owner != a.connection || !c->indications.erase(handle)) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("handle")));
        return;
    }
    logIn(a, m, fields);
    deliverBlocks(*c);
}

// The request is logged before it is checked and is always confirmed. Only a clean request in
// state Active or IndSent goes on to stopB3.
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
    // stopB3 only sends DISCONNECT_B3_IND. The NCCI stays in use until the DISCONNECT_B3_RESP
    // arrives.
    if (info == 0) stopB3(*c);
}

// Completes a B3 teardown: the NCCI is released, and a DISCONNECT_IND owed to the application is
// sent now, or clearingMs later when clearingMs is positive.
void Simulator::disconnectB3Resp(App& a, const QByteArray& m)
{
    const quint32 ncci = peek32(m, 8);
    QStringList fields{field(QStringLiteral("ncci"), hex32(ncci))};
    Call* c = callByNcci(ncci);
    // The NCCI is read before the size check, but it is used only when the message holds at least
    // its 12 bytes.
    if (m.size() < 12 || !c || c->owner != a.connection || c->b3 != B3State::DisconnectSent) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("ncci")));
        return;
    }
    logIn(a, m, fields);
    c->b3 = B3State::None;
    c->ncci = 0;
    if (c->pendingDisconnect) {
        const quint16 reason = *c->pendingDisconnect;
        c->pendingDisconnect.reset();
        if (c->plan.clearingMs <= 0) {
            disconnectLeg(*c, a, reason);
            return;
        }
        // A slow exchange: the call stays with the application until the indication comes.
        const int connection = a.connection;
        at(*c, host_.nowUs() + c->plan.clearingMs * 1000, [this, connection, reason](Call& t) {
            App* owner = app(connection);
            if (owner && t.legs.count(connection)) disconnectLeg(t, *owner, reason);
        });
    }
}

// Sets the call's time zero, which the keys, the hangup and every block are timed from. With a
// network side, the first block waits until its full duration has passed. Otherwise it is sent at
// once.
void Simulator::startAudio(Call& c)
{
    c.t0Us = host_.nowUs();
    for (int i = 0; i < int(c.keys.size()); ++i) armKey(c, i);
    if (c.plan.hangupMs)
        c.hangupTimer = at(c, c.t0Us + *c.plan.hangupMs * 1000,
                           [this](Call& t) { endCall(t, QStringLiteral("caller"), t.plan.hangupReason); });
    if (network(c)) {
        // A real caller's block is complete only once its time has passed.
        at(c, blockDueUs(c, 0), [this](Call& t) { sendBlock(t, 0); });
        return;
    }
    sendBlock(c, 0);
}

// Example with blockSize 160 and no network: block 0 is due at t0 and block 1 at t0 + 20,000 µs.
// With a network, each block is due one block later.
qint64 Simulator::blockDueUs(const Call& c, qint64 index) const
{
    return c.t0Us + (index + (c.plan.network ? 1 : 0)) * c.blockSize * UsPerByte;
}

// Builds the caller's block number index, queues it for the application and schedules the next
// one. It returns without rescheduling once the B3 connection is no longer Active or the owner is
// gone, which ends the chain.
void Simulator::sendBlock(Call& c, qint64 index)
{
    App* a = app(c.owner);
    if (c.b3 != B3State::Active || !a) return;
    const qint64 first = index * c.blockSize;
    // Tones that start inside this block must be in c.tones before mixing, so keys are rendered up
    // to this block's last sample.
    renderKeys(c, first + c.blockSize);
    std::vector<int16_t> samples(c.blockSize, 0);
    if (NetworkSide* n = network(c)) n->callerAudio(c.number, samples.data(), c.blockSize);
    // File audio and in-band tones are mixed only when there is no network side, which fills the
    // samples itself. Sample positions past the end of the audio give silence.
    for (int i = 0; i < c.blockSize && !c.plan.network; ++i) {
        const qint64 n = first + i;
        int value = n < qint64(c.audio.size()) ? c.audio[n] : 0;
        for (const auto& [start, tone] : c.tones)
            if (n >= start && n < start + qint64(tone.size())) value += tone[n - start];
        // Overlapping tone and audio can exceed 16 bits. For example, 30000 + 5000 becomes 32767.
        samples[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
    }
    // Like a controller's receive buffer: while the application's window is full, blocks wait (up to
    // Backlog of them; older ones are lost) and leave as soon as a DATA_B3_RESP makes room.
    c.backlog.emplace_back(index, encodeBlock(c.plan.law, samples.data(), c.blockSize));
    // A 65th waiting block pushes out the oldest one, which is logged as dropped.
    if (c.backlog.size() > Backlog) {
        event(QStringLiteral("DROP"), {field(QStringLiteral("call"), c.number),
                                       field(QStringLiteral("block"), c.backlog.front().first),
                                       field(QStringLiteral("why"), QStringLiteral("window"))});
        c.backlog.pop_front();
    }
    deliverBlocks(c);
    // Blocks are due at fixed offsets from t0 rather than from now, so late timers do not make the
    // pace drift.
    at(c, blockDueUs(c, index + 1), [this, index](Call& t) { sendBlock(t, index + 1); });
}

// Sends waiting blocks while the window allows: the unanswered DATA_B3_IND handles must stay below
// maxBlocks.
void Simulator::deliverBlocks(Call& c)
{
    App* a = app(c.owner);
    while (a && c.b3 == B3State::Active && !c.backlog.empty() && int(c.indications.size()) < a->maxBlocks) {
        const auto [index, codes] = c.backlog.front();
        c.backlog.pop_front();
        while (c.indications.count(c.nextHandle)) ++c.nextHandle;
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

// Each accepted block ends its air time later than the one before, so the front of c->sending is
// the block whose timer just fired. Its audio is written to the WAVE file even when the owner is
// gone.
void Simulator::airDone(Call& c)
{
    if (c.sending.empty()) return;
    const Sending s = c.sending.front();
    c.sending.pop_front();
    c.wave.append(decodeBlock(c.plan.law, s.data));
    App* a = app(c.owner);
    if (!a) return;
    // The confirmation carries the request's own message number and its info, either 0 or
    // FlagsIgnored.
    const QByteArray params = ByteWriter().u32(c.ncci).u16(s.handle).u16(s.info).bytes();
    sendMessage(*a, DATA_B3, CONF, s.number, params,
                {field(QStringLiteral("ncci"), hex32(c.ncci)), field(QStringLiteral("handle"), s.handle),
                 field(QStringLiteral("info"), hex16(s.info))});
}

// Drops everything in flight and starts the B3 teardown. It does nothing when the connection is
// already None or DisconnectSent. Blocks cancelled here never get a DATA_B3_CONF.
void Simulator::stopB3(Call& c)
{
    if (c.b3 == B3State::None || c.b3 == B3State::DisconnectSent) return;
    for (Sending& s : c.sending) {
        cancel(c, s.timer);
        event(QStringLiteral("DROP"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("handle"), s.handle),
                                       field(QStringLiteral("why"), QStringLiteral("cleared"))});
    }
    c.sending.clear();
    for (const auto& [index, codes] : c.backlog)
        event(QStringLiteral("DROP"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("block"), index),
                                       field(QStringLiteral("why"), QStringLiteral("cleared"))});
    c.backlog.clear();
    App* a = app(c.owner);
    // Without an owner, or with no leg in the call, nobody can answer an indication, so the B3
    // state is reset at once.
    if (!a || !c.legs.count(c.owner)) {
        c.b3 = B3State::None;
        c.ncci = 0;
        return;
    }
    c.b3 = B3State::DisconnectSent;
    sendMessage(*a, DISCONNECT_B3, IND, nextNumber(*a), ByteWriter().u32(c.ncci).u16(0).u8(0).bytes(),
                {field(QStringLiteral("ncci"), hex32(c.ncci)), field(QStringLiteral("reason"), hex16(0))});
}

} // namespace capictl
