// The call signalling of the simulated network: offering a call, the applications' answers, clearing.
#include "SimulatorInternal.h"
#include "Wire.h"

#include <QDir>

namespace capictl {

namespace {

// Reject values index the table from 2, so reject 2 gives the first entry and 8 the seventh. Any
// other value, such as an explicit 0x34xx cause or 9, is returned unchanged; the caller never
// passes 0 or 1.
quint16 rejectCause(quint16 reject)
{
    // CONNECT_RESP reject values 2..8 and their Q.931 causes; 0x34xx passes through.
    static const quint16 causes[] = {0x3490, 0x3491, 0x34AC, 0x349D, 0x3486, 0x34D8, 0x349B};
    if (reject >= 2 && reject <= 8) return causes[reject - 2];
    return reject;
}

} // namespace

// --- messages from an application ---------------------------------------------------------------

void Simulator::listenReq(App& a, const QByteArray& m)
{
    // Parameters start at byte 8, past the CAPI message header.
    ByteReader r(m, 8);
    const quint32 controller = r.u32();
    const quint32 infoMask = r.u32();
    const quint32 cipMask = r.u32();
    const quint32 cipMask2 = r.u32();
    r.structure(); // calling party number
    r.structure(); // calling party subaddress
    // Only the low seven bits may be set, and the number must lie in 1..controllers. With one
    // controller, 0x01 passes, while 0x81 and 0 fail.
    const bool known = (controller & ~0x7Fu) == 0 && int(controller) >= 1 &&
                       int(controller) <= config_.profile.controllers;
    // A malformed message is reported ahead of an unknown controller.
    const quint16 info = !r.ok() ? BadParameter : !known ? IllegalAddress : 0;
    logIn(a, m, {field(QStringLiteral("ctrl"), controller), field(QStringLiteral("infomask"), hex32(infoMask)),
                 field(QStringLiteral("cipmask"), hex32(cipMask)), field(QStringLiteral("cipmask2"), hex32(cipMask2))});
    // A listen is kept only on success and replaces any earlier one for the same controller.
    // offer() later checks its CIP mask, so a mask of 0 means no calls are offered.
    if (info == 0) a.listens[controller] = {infoMask, cipMask, cipMask2};
    confirm(a, m, controller, info);
}

// info is written only on failure, so callers must start it at 0. The returned call may be null,
// or non-null for another application, so it is usable only while info stays 0.
Simulator::Call* Simulator::plciRequest(App& a, const QByteArray& m, quint32* plci, quint16* info)
{
    // ALERT_REQ and DISCONNECT_REQ: the PLCI, then additional info.
    ByteReader r(m, 8);
    *plci = r.u32();
    r.structure();
    logIn(a, m, {field(QStringLiteral("plci"), hex32(*plci))});
    Call* c = callByPlci(*plci);
    // A truncated message wins over an unknown PLCI or a PLCI that has no leg for this
    // application.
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
        // alerted belongs to the call, not the leg, so once one application has alerted, every
        // later ALERT_REQ gets AlertAlreadySent.
        if (c->legs[a.connection] != LegState::Offered || c->state != CallState::Offered) info = WrongState;
        else if (c->alerted) info = AlertAlreadySent;
        else c->alerted = true;
    }
    confirm(a, m, plci, info);
    // The network side hears of the alert only after the CONF has gone out.
    if (info == 0)
        if (NetworkSide* n = network(*c)) n->alerted(c->number);
}

// A response gets no CONF, so faults are only logged and the message is otherwise dropped.
void Simulator::connectResp(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 plci = r.u32();
    const quint16 reject = r.u16();
    ByteReader protocol(r.structure());
    // These structures are skipped so that r.ok() also catches truncation after the B protocol.
    for (int i = 0; i < 4; ++i) r.structure(); // connected number and subaddress, LLC, additional info
    quint16 b1 = 0, b2 = 0, b3 = 0;
    // An empty B protocol structure leaves B1, B2 and B3 at 0.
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
    // Reject 1 (ignore) records no cause. Only the first real rejection sets c->rejected; later
    // ones leave it as it is.
    if (reject != 0) {
        // Ignored or rejected: the call is over for this application; others may still take it.
        if (reject != 1 && !c->rejected) c->rejected = rejectCause(reject);
        disconnectLeg(*c, a, 0);
        bool undecided = false;
        for (const auto& [connection, leg] : c->legs) undecided |= leg == LegState::Offered;
        // A real caller is not kept ringing once every application has declined, even by ignoring.
        if (!undecided && (c->rejected || c->plan.network) && c->state == CallState::Offered)
            endCall(*c, QStringLiteral("reject"), c->rejected.value_or(0x3492));
        return;
    }
    const Profile& p = config_.profile;
    // Each protocol must be a set bit of the profile mask. With b1Protocols 0x3, b1 = 1 passes and
    // b1 = 2 gives 0x3001. The > 31 guard keeps the shift within 32 bits.
    const quint16 unsupported = b1 > 31 || !(p.b1Protocols & (1u << b1))   ? 0x3001
                                : b2 > 31 || !(p.b2Protocols & (1u << b2)) ? 0x3002
                                : b3 > 31 || !(p.b3Protocols & (1u << b3)) ? 0x3003
                                                                           : 0;
    if (unsupported) {
        disconnectLeg(*c, a, unsupported);
        return;
    }
    // A call that is no longer ringing cannot be taken, so the leg is cleared instead.
    if (c->state != CallState::Offered) {
        disconnectLeg(*c, a, AnotherApplication);
        return;
    }
    accept(*c, a);
}

void Simulator::disconnectReq(App& a, const QByteArray& m)
{
    quint32 plci = 0;
    quint16 info = 0;
    Call* c = plciRequest(a, m, &plci, &info);
    // A second clearing is refused if this leg already has its DISCONNECT_IND, or if the call's
    // disconnect waits behind B3 clearing.
    if (info == 0 && (c->legs[a.connection] == LegState::DisconnectSent || c->pendingDisconnect)) info = WrongState;
    confirm(a, m, plci, info);
    if (info != 0) return;
    // Refusing an offered leg sets 0x3490 unless a cause is already stored. The call keeps ringing
    // for the other applications.
    if (c->legs[a.connection] == LegState::Offered) {
        // Clearing an offered call refuses it for this application.
        if (!c->rejected) c->rejected = 0x3490;
        disconnectLeg(*c, a, 0);
        return;
    }
    // An active leg clears the whole call with reason 0.
    endCall(*c, QStringLiteral("app"), 0);
}

void Simulator::disconnectResp(App& a, const QByteArray& m)
{
    const quint32 plci = peek32(m, 8);
    QStringList fields{field(QStringLiteral("plci"), hex32(plci))};
    Call* c = callByPlci(plci);
    // The default iterator is never compared, because the condition below tests c first.
    const auto leg = c ? c->legs.find(a.connection) : decltype(c->legs.end()){};
    if (m.size() < 12 || !c || leg == c->legs.end() || leg->second != LegState::DisconnectSent) {
        logIn(a, m, fields << field(QStringLiteral("error"), QStringLiteral("plci")));
        return;
    }
    logIn(a, m, fields);
    // Erasing the leg completes the handshake that disconnectLeg started.
    c->legs.erase(leg);
    if (c->owner == a.connection) c->owner = 0;
    // forgetCall may delete the call here, so c must not be used afterwards.
    if (c->state == CallState::Ended) forgetCall(*c);
}

void Simulator::plainResp(App& a, const QByteArray& m)
{
    const quint32 address = peek32(m, 8);
    const quint8 command = static_cast<quint8>(m[4]);
    QStringList fields{addressField(address)};
    bool known = false;
    // B3 responses are checked against the NCCI and the owning application, and manufacturer
    // responses are always accepted. Everything else is matched by PLCI against the application's
    // legs.
    if (command == CONNECT_B3_ACTIVE || command == RESET_B3 || command == CONNECT_B3_T90_ACTIVE) {
        const Call* c = callByNcci(address);
        known = c && c->owner == a.connection;
    } else if (command == MANUFACTURER) {
        known = true;
    } else {
        // Masking to 16 bits turns an NCCI into its PLCI, so 0x00010101 matches the call with PLCI
        // 0x0101.
        const Call* c = callByPlci(address & 0xFFFF);
        known = c && c->legs.count(a.connection);
    }
    // An unknown address is only flagged in the log; nothing is sent back.
    if (!known) fields << field(QStringLiteral("error"), QStringLiteral("address"));
    logIn(a, m, fields);
}

void Simulator::unservedReq(App& a, const QByteArray& m)
{
    // The simulated network only offers calls: outgoing calls, protocol changes, resets and
    // information requests are refused with a real info value.
    const quint8 command = static_cast<quint8>(m[4]);
    const quint32 address = peek32(m, 8);
    logIn(a, m, {addressField(address)});
    // RESET_B3 is refused with ResetNotSupported and every other unserved request with WrongState.
    confirm(a, m, address, command == RESET_B3 ? ResetNotSupported : WrongState);
}

// --- the network side of a call -----------------------------------------------------------------

quint64 Simulator::at(Call& c, qint64 atUs, std::function<void(Call&)> task)
{
    // The id is shared because the task needs it, but it is only known after schedule() returns.
    auto id = std::make_shared<quint64>(0);
    const int number = c.number;
    *id = host_.schedule(atUs, [this, number, id, task = std::move(task)] {
        // The call is looked up by number, so a task for a deleted call does nothing.
        Call* target = call(number);
        if (!target) return;
        // The id is dropped before the task runs, so an endCall() inside the task does not cancel
        // the timer that is running.
        target->timers.erase(*id);
        task(*target);
    });
    // Recording the id lets endCall() and forgetCall() cancel every pending task of the call.
    c.timers.insert(*id);
    return *id;
}

void Simulator::cancel(Call& c, quint64& timer)
{
    // 0 means no timer is armed. Zeroing afterwards makes a repeated cancel return at once.
    if (timer == 0) return;
    host_.cancel(timer);
    c.timers.erase(timer);
    timer = 0;
}

int Simulator::placeCall(const CallPlan& plan, QString* error, std::optional<qint64> fromUs)
{
    auto c = std::make_unique<Call>();
    // The WAVE file is read before a number is taken, so a failed read uses no call number and
    // leaves nothing scheduled.
    if (!plan.audio.isEmpty()) {
        WaveData audio = readWaveFile(plan.audio);
        if (!audio.error.isEmpty()) {
            if (error) *error = audio.error;
            return 0;
        }
        c->audio = std::move(audio.samples);
    }
    c->number = nextCall_++;
    c->plan = plan;
    Call& placed = *c;
    // The call must be stored before at(), because the task finds it by number.
    calls_[placed.number] = std::move(c);
    for (int i = 0; i < plan.keys.size(); ++i) placed.keys.push_back({plan.keys[i]});
    // With atMs 500 and no fromUs, the offer runs 500000 µs after now.
    at(placed, fromUs.value_or(host_.nowUs()) + plan.atMs * 1000, [this](Call& t) { offer(t); });
    return placed.number;
}

int Simulator::busyChannels(int controller) const
{
    int busy = 0;
    // Counts Offered and Connected calls on the controller, including the call being offered,
    // since offer() sets its state first.
    for (const auto& [number, c] : calls_)
        busy += c->plan.controller == controller &&
                (c->state == CallState::Offered || c->state == CallState::Connected);
    return busy;
}

quint32 Simulator::allocatePlci(int controller) const
{
    std::set<quint32> used;
    for (const auto& [number, c] : calls_) used.insert(c->plci);
    for (quint32 index = 1; index <= 0xFF; ++index) {
        // PLCI = index << 8 | controller. The first free PLCI on controller 1 is 0x0101. PLCIs of
        // ended calls that are not yet forgotten stay taken, and 0 is returned when all 255 are in
        // use.
        const quint32 plci = (index << 8) | quint32(controller & 0x7F);
        if (!used.count(plci)) return plci;
    }
    return 0;
}

void Simulator::offer(Call& c)
{
    const CallPlan& s = c.plan;
    c.state = CallState::Offered;
    const int controller = s.controller;
    // With 2 channels, the second call counts 2, which is not above 2, so it gets a PLCI. The
    // third counts 3 and gets PLCI 0, which means busy.
    c.plci = busyChannels(controller) > config_.profile.channels(controller) ? 0 : allocatePlci(controller);
    // The CALL event is logged before the busy check, so a busy call shows plci 0.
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
        const quint32 bit = 1u << s.cip;
        const auto listen = a->listens.find(quint32(controller));
        // An application is skipped if it has no id, is released, has no listen on the controller,
        // or its mask lacks both the call's CIP bit and bit 0.
        if (a->id == 0 || a->released || listen == a->listens.end() || !(listen->second.cipMask & (bit | 1u)))
            continue;
        // Each offered application gets a leg of its own and its own message number.
        c.legs[connection] = LegState::Offered;
        sendMessage(*a, CONNECT, IND, nextNumber(*a), params,
                    {field(QStringLiteral("plci"), hex32(c.plci)), field(QStringLiteral("cip"), s.cip),
                     field(QStringLiteral("called"), s.called), field(QStringLiteral("calling"), s.calling),
                     field(QStringLiteral("bc"), hex(s.bearerCapability()))});
    }
    // Only network calls end when nobody listens. A plan-driven call rings on until its timer.
    if (s.network && c.legs.empty()) {
        // A real caller should not ring on when no application listens.
        endCall(c, QStringLiteral("unheard"), 0x3492); // no user responding
        return;
    }
    // The ring timer ends the call ringMs later with the plan's ringReason; accept() cancels it.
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
    if (NetworkSide* n = network(c)) n->answered(c.number);
    // The other applications still deciding get DISCONNECT_IND with AnotherApplication before the
    // winner hears CONNECT_ACTIVE_IND.
    for (auto& [connection, leg] : c.legs)
        if (leg == LegState::Offered) disconnectLeg(c, *app(connection), AnotherApplication);
    // Each of the three structures is a single zero length byte.
    const QByteArray empty = ByteWriter().u8(0).u8(0).u8(0).bytes(); // connected number, subaddress, LLC
    sendMessage(a, CONNECT_ACTIVE, IND, nextNumber(a), ByteWriter().u32(c.plci).raw(empty).bytes(),
                {field(QStringLiteral("plci"), hex32(c.plci))});
    // PLCI 0x0101 gives NCCI 0x00010101.
    c.ncci = 0x10000u | c.plci;
    c.b3 = B3State::IndSent;
    sendMessage(a, CONNECT_B3, IND, nextNumber(a), ByteWriter().u32(c.ncci).u8(0).bytes(),
                {field(QStringLiteral("ncci"), hex32(c.ncci))});
    // Blocks never exceed the maximum data length the application registered.
    c.blockSize = std::min(c.plan.blockSize, a.maxLen);
    if (!config_.outputDir.isEmpty())
        c.wave.open(QDir(config_.outputDir).absoluteFilePath(QStringLiteral("call-%1.wav").arg(c.number)));
}

void Simulator::disconnectLeg(Call& c, App& a, quint16 reason)
{
    // The leg stays in the call until disconnectResp() erases it, which keeps the call alive until
    // then.
    c.legs[a.connection] = LegState::DisconnectSent;
    sendMessage(a, DISCONNECT, IND, nextNumber(a), ByteWriter().u32(c.plci).u16(reason).bytes(),
                {field(QStringLiteral("plci"), hex32(c.plci)), field(QStringLiteral("reason"), hex16(reason))});
}

void Simulator::endCall(Call& c, const QString& by, quint16 reason)
{
    // The call ends only once; later calls, such as a ring timeout after a hangup, return here.
    if (c.state == CallState::Ended) return;
    c.state = CallState::Ended;
    for (quint64 timer : c.timers) host_.cancel(timer);
    c.timers.clear();
    // These are zeroed because their ids were cancelled above, so a later cancel() does nothing.
    c.ringTimer = c.hangupTimer = 0;
    c.wave.close();
    event(QStringLiteral("END"), {field(QStringLiteral("call"), c.number), field(QStringLiteral("by"), by),
                                  field(QStringLiteral("reason"), hex16(reason)),
                                  field(QStringLiteral("wave"), c.wave.path())});
    // NetworkSide::ended is skipped when the caller hung up.
    if (NetworkSide* n = network(c); n && by != QLatin1String("caller")) n->ended(c.number, reason);
    for (auto& [connection, leg] : c.legs)
        if (leg == LegState::Offered && connection != c.owner) disconnectLeg(c, *app(connection), reason);
    const auto owner = c.legs.find(c.owner);
    // For an active owner, B3 is cleared first and the reason waits in pendingDisconnect.
    // DISCONNECT_IND goes out directly only when no B3 connection was indicated.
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
    // A call with no legs left, such as a busy one, is deleted here, and c is invalid afterwards.
    forgetCall(c);
}

void Simulator::forgetCall(Call& c)
{
    // A call is freed only once it has ended and every leg has answered its DISCONNECT_IND.
    if (c.state != CallState::Ended || !c.legs.empty()) return;
    // Timers armed after endCall() are cancelled here.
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
    // A connected call uses hangupReason; a scheduled or ringing one uses ringReason. A scheduled
    // call has no legs, so it is dropped at once and its offer is cancelled.
    const quint16 own = c->state == CallState::Connected ? c->plan.hangupReason : c->plan.ringReason;
    endCall(*c, QStringLiteral("caller"), reason.value_or(own));
    return true;
}

} // namespace capictl
