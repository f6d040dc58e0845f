/*
 * Turns an incoming SIP INVITE into the facts of a CAPI incoming call and the plan offered for it.
 * mapInvite takes the called number from the account or the request URI. It takes the caller from
 * a decodable P-Asserted-Identity, otherwise from From, then applies anonymity and Privacy and
 * reads the law from an SDP body through offeredLaw. Every number passes telephoneNumber, and
 * every field read from the message passes text, which caps its length. callPlan adds the fixed
 * CAPI parameters around those facts.
 */
#include "InviteMapping.h"

#include "LibRe.h"

#include <QRegularExpression>

namespace sipline {

using capictl::Law;

namespace {

constexpr int MaxDigits = 32; // what a CAPI number struct reasonably holds, and the scenario limit
// Byte cap on each message field, applied before UTF-8 decoding, so an oversized header cannot
// become an oversized string.
constexpr qsizetype MaxField = 256;

QString text(const pl& value)
{
    // A null pointer or a zero length gives an empty string.
    if (!value.p || value.l == 0) return {};
    return QString::fromUtf8(value.p, static_cast<qsizetype>(std::min<size_t>(value.l, MaxField)));
}

bool anonymous(const QString& user, const QString& displayName)
{
    // The display name is trimmed and loses its quotes, so "\"Anonymous\"" matches as well.
    return user.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0 ||
           displayName.trimmed().remove(QLatin1Char('"')).compare(QLatin1String("anonymous"), Qt::CaseInsensitive) ==
               0;
}

} // namespace

std::optional<QString> telephoneNumber(const QString& user, bool* international)
{
    // Drops URI parameters: "0301234;phone-context=x" becomes "0301234".
    QString number = user.section(QLatin1Char(';'), 0, 0);
    static const QRegularExpression separators(QStringLiteral("[-.() ]|%20"));
    // Example: "+49 30-123" becomes "+4930123"; the plus is then taken off, leaving "4930123"
    // marked international.
    number.remove(separators);
    const bool plus = number.startsWith(QLatin1Char('+'));
    if (plus) number.remove(0, 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9*#]+$"));
    // The 32-digit limit is counted after the plus has been removed.
    if (number.isEmpty() || number.size() > MaxDigits || !digits.match(number).hasMatch()) return std::nullopt;
    // The flag is written only when a number is returned.
    if (international) *international = plus;
    return number;
}

std::optional<Law> offeredLaw(struct mbuf* body)
{
    if (!body || mbuf_get_left(body) == 0) return std::nullopt;
    sa any;
    sa_init(&any, AF_INET);
    Ref<sdp_session> session;
    sdp_media* media = nullptr;
    if (sdp_session_alloc(session.out(), &any) != 0) return std::nullopt;
    if (sdp_media_add(&media, session.get(), "audio", 9, sdp_proto_rtpavp) != 0) return std::nullopt;
    // Both laws offered locally, so that decoding keeps every remote format of the stream.
    sdp_format_add(nullptr, media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    // The read position is restored after decoding, so the caller's body stays intact for later
    // readers.
    const size_t pos = body->pos;
    const int err = sdp_decode(session.get(), body, true);
    body->pos = pos;
    // A remote port of 0 means no usable remote audio stream, so no law is offered.
    if (err != 0 || sdp_media_rport(media) == 0) return std::nullopt;
    for (le* e = list_head(sdp_media_format_lst(media, false)); e; e = e->next) {
        const auto* format = static_cast<const sdp_format*>(e->data);
        // The static payload types may come without an rtpmap line.
        const char* name = format->name ? format->name : format->pt == 8 ? "PCMA" : format->pt == 0 ? "PCMU" : nullptr;
        // A format with an rtpmap line counts only at 8000 Hz. A format without a name is taken
        // from its payload type alone.
        if (!name || (format->srate != 8000 && format->name)) continue;
        // The first match in the remote order wins, so the offer's own preference decides between
        // the two laws.
        if (str_casecmp(name, "PCMA") == 0) return Law::ALaw;
        if (str_casecmp(name, "PCMU") == 0) return Law::ULaw;
    }
    return std::nullopt;
}

capictl::CallPlan callPlan(const CallFacts& facts, int controller)
{
    capictl::CallPlan plan;
    plan.controller = controller;
    plan.called = facts.called;
    plan.calling = facts.calling;
    plan.typeOfNumber = facts.typeOfNumber;
    plan.presentation = facts.presentation;
    plan.screening = facts.screening;
    plan.cip = 16;          // telephony: speech with the telephony high layer
    // A-law is used when the offer gave neither law.
    plan.law = facts.law.value_or(Law::ALaw);
    plan.blockSize = 2048;  // the largest block; the application's MaxBDataLen limits it
    plan.keyMode = capictl::KeyMode::Facility; // in-band tones stay in the audio as they came
    // 120000 ms gives two minutes of ringing.
    plan.ringMs = 120000;
    plan.ringReason = 0x3492; // no user responding
    plan.network = true;
    return plan;
}

CallFacts mapInvite(const struct sip_msg* msg, const QString& accountNumber)
{
    CallFacts facts;
    if (!msg) return facts;
    facts.called = accountNumber;
    // When the request URI's user is not a telephone number, the called number stays empty.
    if (facts.called.isEmpty()) facts.called = telephoneNumber(text(msg->uri.user)).value_or(QString());

    QString user = text(msg->from.uri.user);
    QString displayName = text(msg->from.dname);
    // P-Asserted-Identity replaces From only when it decodes, and only then is the caller marked
    // network-provided.
    if (const sip_hdr* asserted = sip_msg_xhdr(msg, "P-Asserted-Identity")) {
        sip_addr addr;
        if (sip_addr_decode(&addr, &asserted->val) == 0) {
            user = text(addr.uri.user);
            displayName = text(addr.dname);
            facts.screening = 3;
        }
    }
    bool hidden = anonymous(user, displayName);
    if (const sip_hdr* privacy = sip_msg_xhdr(msg, "Privacy")) {
        const QString values = text(privacy->val).toLower();
        // Any Privacy value "id" or "user", in any case, hides the caller, whatever the number is.
        for (const QString& item : values.split(QLatin1Char(';')))
            hidden |= item.trimmed() == QLatin1String("id") || item.trimmed() == QLatin1String("user");
    }
    if (hidden) {
        // The calling number stays empty when presentation is restricted.
        facts.presentation = 1;
    } else {
        bool international = false;
        const auto number = telephoneNumber(user, &international);
        if (number) {
            facts.calling = *number;
            facts.typeOfNumber = international ? 1 : 0;
        } else {
            // A user that is not a number, such as "alice", is reported as not available.
            facts.presentation = 2;
        }
    }
    // The law is read only when there is a body typed application/sdp; otherwise it stays empty
    // and callPlan falls back to A-law.
    if (msg->mb && msg_ctype_cmp(&msg->ctyp, "application", "sdp")) facts.law = offeredLaw(msg->mb);
    return facts;
}

} // namespace sipline
