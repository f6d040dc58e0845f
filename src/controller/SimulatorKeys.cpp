// The caller's keys (in-band tones or DTMF facility indications) and the applications' FACILITY requests.
#include "SimulatorInternal.h"
#include "Wire.h"

#include <spandsp.h>

namespace capictl {

// Answers FACILITY requests. Selector 1 covers DTMF and selector 3 covers supplementary services.
// An address with its upper 16 bits set names an NCCI; otherwise its low 16 bits name a PLCI.
// Every outcome is confirmed with the request's number. Only a successful suspend (function 4)
// also sends a FACILITY_IND, parks and ends the call.
void Simulator::facilityReq(App& a, const QByteArray& m)
{
    ByteReader r(m, 8);
    const quint32 address = r.u32();
    const quint16 selector = r.u16();
    const QByteArray parameter = r.structure();
    ByteReader p(parameter);
    // Only selectors 1 and 3 carry a function word, so for other selectors the parameter is left
    // unread.
    const quint16 function = selector == 1 || selector == 3 ? p.u16() : 0;
    QStringList fields{addressField(address), field(QStringLiteral("selector"), selector),
                       field(QStringLiteral("function"), function), field(QStringLiteral("param"), hex(parameter))};
    logIn(a, m, fields);
    const quint16 number = peek16(m, 6);
    const Profile& profile = config_.profile;
    Call* c = address & 0xFFFF0000u ? callByNcci(address) : callByPlci(address & 0xFFFF);
    // An NCCI address only counts when it is the call's current NCCI.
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
    const bool supported = (selector == 1 && profile.dtmf()) || (selector == 3 && profile.supplementary());
    if (!supported) return reply(FacilityNotSupported, {});
    if (!p.ok()) return reply(BadParameter, {});
    if (selector == 1) { // DTMF
        // An application with a leg in the call that is not its connected owner gets WrongState.
        // Any other caller gets IllegalAddress.
        if (!ownCall) return reply(involved ? WrongState : IllegalAddress, {});
        quint16 dtmfInfo = 0;
        // Function 1 starts listening and remembers the address that the FACILITY_INDs will carry.
        // Function 2 stops listening. Function 3 is accepted without effect. Any other function is
        // confirmed with DTMF info 2.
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
    // Function 0 (get supported services) needs a plain controller address: no bits above 0x7F,
    // and a value from 1 to profile.controllers.
    if (function == 0) {
        const bool controller = (address & ~0x7Fu) == 0 && int(address) >= 1 && int(address) <= profile.controllers;
        if (!controller) return reply(IllegalAddress, {});
        const QByteArray services = ByteWriter().u16(0).u32(profile.supplementaryServices).bytes();
        return reply(0, ByteWriter().u16(0).structure(services).bytes());
    }
    // Other functions are confirmed with info 0, but with ServiceNotSupported inside the
    // function's own parameter.
    if (function != 4 || !(profile.supplementaryServices & 0x2)) // suspend needs terminal portability
        return reply(0, ByteWriter().u16(function).structure(ByteWriter().u16(ServiceNotSupported).bytes()).bytes());
    // A suspend must name the call by PLCI, not by NCCI.
    if (!ownCall || address & 0xFFFF0000u) return reply(involved ? WrongState : IllegalAddress, {});
    ByteReader s(serviceParameter);
    const QByteArray identity = s.structure();
    if (!s.ok() || identity.size() > 8) return reply(BadParameter, {});
    // The order is the confirmation first, then the FACILITY_IND that reports success, then the
    // end of the call.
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

// Example: a key at 1500 ms fires at t0 + 1,500,000 µs.
void Simulator::armKey(Call& c, int index)
{
    at(c, c.t0Us + c.keys[index].key.atMs * 1000, [this, index](Call& t) { deliverKey(t, index); });
}

// Turns open keys that begin before endSample into in-band tones. At 8 samples per ms, a key at
// 200 ms starts at sample 1600, so a block ending at 1600 skips it and the next one, ending at
// 1760, renders it. Marking the key InBand makes deliverKey ignore it later.
void Simulator::renderKeys(Call& c, qint64 endSample)
{
    for (KeyState& k : c.keys) {
        const qint64 start = k.key.atMs * 8;
        if (k.state != KeyState::Open || start >= endSample) continue;
        const KeyMode mode = c.plan.keyMode;
        // These keys are left Open for deliverKey to send as FACILITY_IND instead.
        if (mode == KeyMode::Facility || (mode == KeyMode::Auto && c.dtmfListening)) continue;
        // In-band: a tone pair of the key's length, mixed into the caller's audio.
        dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
        dtmf_tx_set_level(tx, c.plan.levelDbm0, c.plan.twistDb);
        dtmf_tx_set_timing(tx, c.plan.toneMs, 0);
        const char digit = k.key.digit.toLatin1();
        dtmf_tx_put(tx, &digit, 1);
        // The buffer holds toneMs of samples and is then cut to what the generator produced, with
        // a negative return treated as zero.
        std::vector<int16_t> tone(c.plan.toneMs * 8, 0);
        tone.resize(std::max(0, dtmf_tx(tx, tone.data(), int(tone.size()))));
        dtmf_tx_free(tx);
        c.tones[start] = std::move(tone);
        k.state = KeyState::InBand;
        // The event is stamped with the key's own time rather than the time of rendering.
        event(QStringLiteral("KEY"),
              {field(QStringLiteral("call"), c.number), field(QStringLiteral("digit"), QString(k.key.digit)),
               field(QStringLiteral("mode"), QStringLiteral("inband"))},
              c.t0Us + k.key.atMs * 1000);
    }
}

// Runs at the key's time. Keys already rendered in-band return early. A key sent neither in-band
// nor by facility is logged as lost.
void Simulator::deliverKey(Call& c, int index)
{
    KeyState& k = c.keys[index];
    if (k.state != KeyState::Open) return;
    k.state = KeyState::Done;
    App* a = app(c.owner);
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

// Queues digits typed for a connected call, one key per digit, spaced toneMs + 60 ms apart. The
// digits are checked case-insensitively and stored upper case.
bool Simulator::pressKeys(int number, const QString& digits, QString* error)
{
    static const QString allowed = QStringLiteral("0123456789*#ABCD");
    Call* c = call(number);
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
    // This rounds up to whole ms. For example, blockSize 160 gives 20 ms, and 100 gives 13.
    const qint64 blockMs = (c->blockSize + 7) / 8;
    // Example: 53 ms elapsed with 20 ms blocks gives (2 + 1) × 20, so the first key is at 60 ms.
    qint64 atMs = (elapsedMs / blockMs + 1) * blockMs;
    for (QChar digit : digits) {
        c->keys.push_back({KeyPress{digit.toUpper(), atMs}});
        armKey(*c, int(c->keys.size()) - 1);
        atMs += c->plan.toneMs + 60;
    }
    return true;
}

} // namespace capictl
