/*
 * Implements SipAgent with every SIP and RTP object kept in Impl, which is used only on the ReLoop
 * thread. The public methods post lambdas that carry a call key, and Impl looks the key up when
 * the lambda runs, so work for a call already gone does nothing. setUp builds the DNS client and
 * one stack, transport and session listener per account, then registers. Incoming INVITEs become
 * Call objects reported to the Listener, and audio passes through rtpReceived and RtpStream.
 * shutDown ends the calls and closes the stacks until stackClosed or the stop timer cancels the
 * loop.
 */
#include "SipAgent.h"

#include "LibRe.h"
#include "ReLoop.h"
#include "RtpStream.h"
#include "TelephoneEvents.h"

#include <spandsp.h>
#include <algorithm>
#include <cstdio>
#include <map>

namespace sipline {

using capictl::Law;

namespace {

constexpr size_t MaxPayload = 1600;     // 200 ms of G.711; a larger packet is not a telephone's
constexpr size_t MaxQueued = 8000 * 2;  // 2 s of the application's audio waiting to go out
constexpr uint64_t StopMs = 3000;       // un-REGISTER and BYE get this long at the end
constexpr uint64_t MaxRetryMs = 60000; // registration retries back off up to a minute
// Reasons passed to Listener::gone; refusalStatus below maps such reasons back to SIP statuses.
constexpr quint16 NormalClearing = 0x3490;
constexpr quint16 TemporaryFailure = 0x34A9;
constexpr int TelephoneEventPt = 101;

void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

QString text(const pl& value)
{
    // A pl is a pointer and a length with no terminating NUL; at most 200 bytes are read, and a
    // null pointer gives an empty string.
    return value.p ? QString::fromUtf8(value.p, static_cast<qsizetype>(std::min<size_t>(value.l, 200))) : QString();
}

int transportOf(Transport t)
{
    // Any transport other than Tcp or Tls maps to UDP.
    return t == Transport::Tcp ? SIP_TRANSP_TCP : t == Transport::Tls ? SIP_TRANSP_TLS : SIP_TRANSP_UDP;
}

} // namespace

quint16 refusalStatus(quint16 reason)
{
    // Example: 0x3491 gives 486, 0x3490 gives 603, and a reason not listed, such as 0x34A9, gives
    // 480.
    switch (reason) {
    case 0x3491: // user busy
    case 0x34A2: // no channel available
        return 486;
    case 0x3490: // the application cleared or rejected the call
    case 0x3495:
        return 603;
    default:
        return 480;
    }
}

struct SipAgent::Impl {
    struct Account;

    // One incoming session, owned by calls under its key. Its address is the argument of the
    // stack's session and RTP callbacks. Members are released in reverse order, so the stream's
    // timer is cancelled before the RTP socket it sends on is released.
    struct Call {
        Impl* impl = nullptr;
        quint64 key = 0;
        Account* account = nullptr;
        Ref<sipsess> session;
        Ref<sdp_session> sdp;
        sdp_media* media = nullptr;
        Ref<struct rtp_sock> rtp;
        Law law = Law::ALaw;
        int pt = 8;
        // Stays -1 when the offer named no telephone-event format; event packets are then ignored.
        int eventPt = -1;
        TelephoneEvents events;
        RtpStream stream;
        bool learned = false; // the remote address is where its RTP comes from (symmetric RTP)
        bool answered = false;
        // Set once the call has ended from either side. A gone call can stay in the map until
        // destroy runs, and find treats it as absent.
        bool gone = false;
        tmr destroyTimer{};

        Call() { tmr_init(&destroyTimer); }
        ~Call() { tmr_cancel(&destroyTimer); }
    };

    // The address of an Account is the argument of stackClosed, incomingSession, credentials,
    // registered and retry. Accounts are held by unique_ptr so that this address stays put while
    // the vector grows.
    struct Account {
        Impl* impl = nullptr;
        sipline::Account config;
        Ref<sip> stack;
        Ref<sipsess_sock> sessions;
        Ref<sipreg> registration;
        Ref<tls> tlsContext;
        sa local{};
        sa media{}; // the address RTP binds to and SDP announces
        tmr retryTimer{};
        // Consecutive failures since the last successful registration; failed uses it to set the
        // retry delay.
        int failures = 0;
        bool closed = false;

        Account() { tmr_init(&retryTimer); }
        ~Account() { tmr_cancel(&retryTimer); }
    };

    Impl(SipSettings s, Listener& l) : settings(std::move(s)), listener(l) { tmr_init(&stopTimer); }

    SipSettings settings;
    Listener& listener;
    ReLoop loop;
    Ref<dnsc> dns;
    std::vector<std::unique_ptr<Account>> accounts;
    std::map<quint64, std::unique_ptr<Call>> calls;
    quint64 nextKey = 1;
    // Counts only accounts that opened fully in setUp; stackClosed counts it down.
    int open = 0; // accounts whose stack has not yet closed
    tmr stopTimer{};

    void tearDown()
    {
        // Calls are released before the session sockets and stacks they were accepted on.
        calls.clear();
        for (auto& a : accounts) {
            a->registration.reset();
            a->sessions.reset();
            // Unlike shutDown's close, this one does not wait for pending transactions, since the
            // loop has already ended.
            if (a->stack) sip_close(a->stack.get(), true);
            a->stack.reset();
            a->tlsContext.reset();
        }
        accounts.clear();
        dns.reset();
        tmr_cancel(&stopTimer);
    }

    bool setUp(QString* error)
    {
        sa servers[4];
        // count starts as the array's capacity, and dns_srv_get lowers it to the number of servers
        // found.
        uint32_t count = 4;
        char domain[64] = "";
        if (dns_srv_get(domain, sizeof domain, servers, &count) != 0 || count == 0) {
            sa_set_str(&servers[0], "127.0.0.1", 53);
            count = 1;
        }
        if (dnsc_alloc(dns.out(), nullptr, servers, count) != 0) return false;
        for (const sipline::Account& config : settings.accounts) {
            auto a = std::make_unique<Account>();
            a->impl = this;
            a->config = config;
            // On failure the partly opened account is freed as a goes out of scope. Accounts
            // opened earlier stay in the list for tearDown to release.
            if (!openAccount(*a, error)) return false;
            accounts.push_back(std::move(a));
            ++open;
        }
        // Registering starts only after every account has opened, so an account that fails aborts
        // start before any REGISTER is sent. Accounts without a registrar only take calls.
        for (auto& a : accounts)
            if (!a->config.registrar.isEmpty()) registerAccount(*a);
        return true;
    }

    bool openAccount(Account& a, QString* error)
    {
        const QString where = QStringLiteral("Konto %1: ").arg(a.config.name);
        const QByteArray local = a.config.local.toUtf8();
        if (sa_decode(&a.local, local.constData(), size_t(local.size())) != 0) {
            *error = where + QStringLiteral("Lokal=%1 ist nicht Adresse:Port").arg(a.config.local);
            return false;
        }
        const QByteArray agentName = QByteArrayLiteral("Rufleitung");
        if (sip_alloc(a.stack.out(), dns.get(), 32, 32, 32, agentName.constData(), &Impl::stackClosed, &a) != 0) {
            *error = where + QStringLiteral("SIP ließ sich nicht einrichten");
            return false;
        }
        int err = 0;
        if (a.config.transport == Transport::Tls) {
            err = tls_alloc(a.tlsContext.out(), TLS_METHOD_SSLV23, nullptr, nullptr);
            if (!err) err = sip_transp_add(a.stack.get(), SIP_TRANSP_TLS, &a.local, a.tlsContext.get());
        } else {
            err = sip_transp_add(a.stack.get(), sip_transp(transportOf(a.config.transport)), &a.local);
        }
        if (err) {
            *error = where + QStringLiteral("%1 (%2) ist nicht zu belegen: %3")
                                 .arg(a.config.local, a.config.transportName(), QString::fromLocal8Bit(strerror(err)));
            return false;
        }
        // Port 0: the transport knows the port it got.
        sip_transp_laddr(a.stack.get(), &a.local, sip_transp(transportOf(a.config.transport)), nullptr);
        // The media address is the SIP host with the port cleared, because rtp_listen picks the
        // port from the configured range. A wildcard host is replaced by the default IPv4 source
        // address, so the SDP announces one the peer can reach.
        a.media = a.local;
        sa_set_port(&a.media, 0);
        if (sa_is_any(&a.media)) net_default_source_addr_get(AF_INET, &a.media);
        if (sipsess_listen(a.sessions.out(), a.stack.get(), 32, &Impl::incomingSession, &a) != 0) {
            *error = where + QStringLiteral("kann keine Anrufe annehmen");
            return false;
        }
        return true;
    }

    static void stackClosed(void* arg)
    {
        auto* a = static_cast<Account*>(arg);
        a->closed = true;
        // When the last open account's stack reports closed, the loop ends without waiting for
        // stopTimer.
        if (--a->impl->open <= 0) re_cancel();
    }

    // --- registration ----------------------------------------------------------------------------

    void registerAccount(Account& a)
    {
        const sipline::Account& c = a.config;
        QByteArray uri = c.registrar.toUtf8();
        // For TCP and TLS the transport name is appended as a URI parameter, unless the registrar
        // URI already carries one.
        if (c.transport != Transport::Udp && !uri.contains(";transport="))
            uri += ";transport=" + c.transportName().toUtf8();
        // The same sip:user@domain serves as both the To and the From URI of the REGISTER.
        const QByteArray aor = QStringLiteral("sip:%1@%2").arg(c.user, c.domain).toUtf8();
        const QByteArray user = c.user.toUtf8();
        const int err = sipreg_register(a.registration.out(), a.stack.get(), uri.constData(), aor.constData(), nullptr,
                                        aor.constData(), uint32_t(c.expiry), user.constData(), nullptr, 0, 0,
                                        &Impl::credentials, &a, false, &Impl::registered, &a, nullptr, nullptr);
        // An error from sipreg_register itself goes through the same back-off as a failed reply.
        if (err) failed(a, QString::fromLocal8Bit(strerror(err)));
    }

    static int credentials(char** user, char** password, const char*, void* arg)
    {
        const auto* a = static_cast<Account*>(arg);
        const QByteArray u = a->config.user.toUtf8();
        const QByteArray p = a->config.password.toUtf8();
        // Fresh copies are handed to the stack, and the realm is ignored: every realm gets the
        // account's user and password.
        int err = str_dup(user, u.constData());
        if (!err) err = str_dup(password, p.constData());
        return err;
    }

    static void registered(int err, const sip_msg* msg, void* arg)
    {
        auto* a = static_cast<Account*>(arg);
        // Errors and final replies of 300 or above go to failed; provisional replies below 200
        // change nothing.
        if (err) {
            a->impl->failed(*a, QString::fromLocal8Bit(strerror(err)));
        } else if (msg && msg->scode >= 200 && msg->scode < 300) {
            a->failures = 0;
            say(QStringLiteral("Konto %1: registriert").arg(a->config.name));
        } else if (msg && msg->scode >= 300) {
            a->impl->failed(*a, QStringLiteral("%1 %2").arg(msg->scode).arg(text(msg->reason)));
        }
    }

    void failed(Account& a, const QString& reason)
    {
        say(QStringLiteral("Konto %1: Registrierung fehlgeschlagen (%2)").arg(a.config.name, reason));
        // Start over with a fresh registration after a growing pause: 1, 2, 4 ... s, at most a minute.
        const uint64_t delay = std::min<uint64_t>(MaxRetryMs, 1000ull << std::min(a.failures, 9));
        ++a.failures;
        tmr_start(&a.retryTimer, delay, &Impl::retry, &a);
    }

    static void retry(void* arg)
    {
        auto* a = static_cast<Account*>(arg);
        a->registration.reset();
        a->impl->registerAccount(*a);
    }

    // --- calls -----------------------------------------------------------------------------------

    static void incomingSession(const sip_msg* msg, void* arg)
    {
        auto* a = static_cast<Account*>(arg);
        a->impl->incoming(*a, msg);
    }

    void incoming(Account& a, const sip_msg* msg)
    {
        const CallFacts facts = mapInvite(msg, a.config.number);
        // An INVITE that yields no law is refused with 488 before any media is allocated.
        if (!facts.law) {
            sip_treply(nullptr, a.stack.get(), msg, 488, "Not Acceptable Here");
            return;
        }
        auto c = std::make_unique<Call>();
        c->impl = this;
        c->key = nextKey++;
        c->account = &a;
        c->law = *facts.law;
        // 8 and 0 are the static RTP payload types of PCMA and PCMU; takeOffer may replace them
        // with the offer's numbers.
        c->pt = c->law == Law::ALaw ? 8 : 0;
        // On failure the Call is freed as c goes out of scope, which releases any RTP socket
        // already opened.
        if (!prepareMedia(*c, msg)) {
            sip_treply(nullptr, a.stack.get(), msg, 500, "Server Internal Error");
            return;
        }
        const QByteArray user = (a.config.user.isEmpty() ? QStringLiteral("rufleitung") : a.config.user).toUtf8();
        // The session needs a provisional answer now; "180 Ringing" waits for the application's ALERT_REQ.
        const int err = sipsess_accept(c->session.out(), a.sessions.get(), msg, 183, "Session Progress", user.constData(),
                                       "application/sdp", nullptr, nullptr, nullptr, false, &Impl::reoffer,
                                       &Impl::lateAnswer, &Impl::established, nullptr, nullptr, &Impl::closed,
                                       c.get(), nullptr);
        if (err) {
            sip_treply(nullptr, a.stack.get(), msg, 500, "Server Internal Error");
            return;
        }
        // The call is stored under its key before the listener hears of it, so commands posted in
        // reply find it.
        const quint64 key = c->key;
        calls[key] = std::move(c);
        listener.incoming(key, a.config.controller, facts);
    }

    bool prepareMedia(Call& c, const sip_msg* msg)
    {
        Account& a = *c.account;
        // The socket binds on the account's media address to a port between rtpFirst and rtpLast;
        // rtpReceived receives this Call as its argument.
        if (rtp_listen(c.rtp.out(), IPPROTO_UDP, &a.media, settings.rtpFirst, settings.rtpLast, false,
                       &Impl::rtpReceived, nullptr, &c) != 0)
            return false;
        sa media = a.media;
        // The SDP announces the port the RTP socket actually got.
        sa_set_port(&media, sa_port(rtp_local(c.rtp.get())));
        if (sdp_session_alloc(c.sdp.out(), &media) != 0) return false;
        if (sdp_media_add(&c.media, c.sdp.get(), "audio", sa_port(&media), sdp_proto_rtpavp) != 0) return false;
        const char* name = c.law == Law::ALaw ? "PCMA" : "PCMU";
        const QByteArray id = QByteArray::number(c.pt);
        if (sdp_format_add(nullptr, c.media, false, id.constData(), name, 8000, 1, nullptr, nullptr, nullptr, false,
                           nullptr) != 0)
            return false;
        const QByteArray eventId = QByteArray::number(TelephoneEventPt);
        // telephone-event is offered as payload type 101, covering events 0 to 15.
        if (sdp_format_add(nullptr, c.media, false, eventId.constData(), telev_rtpfmt, 8000, 1, nullptr, nullptr,
                           nullptr, false, "0-15") != 0)
            return false;
        return takeOffer(c, msg);
    }

    bool takeOffer(Call& c, const sip_msg* msg)
    {
        if (!msg || !msg->mb) return false;
        // sdp_decode moves the buffer's read position; restoring it leaves the message body as it
        // was found.
        const size_t pos = msg->mb->pos;
        const int err = sdp_decode(c.sdp.get(), msg->mb, true);
        msg->mb->pos = pos;
        if (err) return false;
        // After decoding an offer the local formats carry the offer's payload types.
        if (const sdp_format* f = sdp_media_rformat(c.media, c.law == Law::ALaw ? "PCMA" : "PCMU")) c.pt = f->pt;
        const sdp_format* event = sdp_media_rformat(c.media, telev_rtpfmt);
        c.eventPt = event ? event->pt : -1;
        // The address from the SDP is used only until RTP has arrived; after that, re-offers no
        // longer move the send address.
        if (!c.learned && sa_isset(sdp_media_raddr(c.media), SA_ALL)) c.stream.setRemote(*sdp_media_raddr(c.media));
        return true;
    }

    static int reoffer(mbuf** answer, const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        // A re-INVITE whose SDP cannot be taken is refused with EPROTO. Otherwise the answer is
        // the local SDP with the updated formats.
        if (!c->impl->takeOffer(*c, msg)) return EPROTO;
        return sdp_encode(answer, c->sdp.get(), false);
    }

    // Nothing to do here, so both callbacks accept whatever they get.
    static int lateAnswer(const sip_msg*, void*) { return 0; }
    static void established(const sip_msg*, void*) {}

    static void closed(int err, const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        // A BYE, a CANCEL (reported as a reset) or a request that got no answer.
        const bool normal = (err == 0 && msg) || err == ECONNRESET;
        c->impl->drop(*c, normal ? NormalClearing : TemporaryFailure);
    }

    // The caller's side has ended: tell the listener, free the call outside the stack's callback.
    void drop(Call& c, quint16 reason)
    {
        // The check on gone keeps a call from being reported to the listener twice.
        if (c.gone) return;
        c.gone = true;
        c.stream.stop();
        listener.gone(c.key, reason);
        tmr_start(&c.destroyTimer, 0, &Impl::destroy, &c);
    }

    static void destroy(void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        c->impl->calls.erase(c->key);
    }

    Call* find(quint64 key)
    {
        const auto it = calls.find(key);
        // A gone call counts as absent, so later commands from the application do nothing.
        return it == calls.end() || it->second->gone ? nullptr : it->second.get();
    }

    void ringing(quint64 key)
    {
        // Once the call is answered, further ringing requests are ignored.
        if (Call* c = find(key); c && !c->answered) sipsess_progress(c->session.get(), 180, "Ringing", nullptr, nullptr);
    }

    void answer(quint64 key)
    {
        Call* c = find(key);
        if (!c || c->answered) return;
        Ref<mbuf> description;
        // If encoding the answer or sending 200 OK fails, the session is released and the listener
        // is told through drop.
        if (sdp_encode(description.out(), c->sdp.get(), false) != 0 ||
            sipsess_answer(c->session.get(), 200, "OK", description.get(), nullptr) != 0) {
            c->session.reset();
            drop(*c, TemporaryFailure);
            return;
        }
        c->answered = true;
        // Sending starts only after the 200 OK; until then play discards audio.
        c->stream.start(c->rtp.get(), c->law, c->pt);
    }

    void reject(quint64 key, quint16 status)
    {
        Call* c = find(key);
        if (!c) return;
        if (!c->answered) {
            // A status other than 486 or 603, such as 500, goes out with the phrase "Temporarily
            // Unavailable".
            const char* reason = status == 486 ? "Busy Here" : status == 603 ? "Decline" : "Temporarily Unavailable";
            sipsess_reject(c->session.get(), status, reason, nullptr);
        }
        // Unlike drop, this does not tell the listener, because the request came from the
        // application; the call is erased at once.
        c->gone = true;
        calls.erase(key);
    }

    void hangup(quint64 key)
    {
        Call* c = find(key);
        if (!c) return;
        // An unanswered call is refused with 480 before its session is released.
        if (!c->answered) sipsess_reject(c->session.get(), 480, "Temporarily Unavailable", nullptr);
        // Dropping an established session sends its BYE.
        calls.erase(key);
    }

    void play(quint64 key, std::vector<int16_t> samples)
    {
        Call* c = find(key);
        if (!c || !c->answered) return;
        // Anything more than MaxQueued samples ahead is dropped from the front, so outgoing audio
        // lags by two seconds at most.
        c->stream.queue(samples, MaxQueued);
    }

    // --- RTP -------------------------------------------------------------------------------------

    static void rtpReceived(const sa* source, const rtp_header* header, mbuf* payload, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        // A gone call may still be in the map until destroy runs; its packets are ignored.
        if (c->gone || !header || !payload) return;
        const size_t length = mbuf_get_left(payload);
        const uint8_t* bytes = mbuf_buf(payload);
        Impl& impl = *c->impl;
        if (header->pt == c->pt) {
            // G.711 uses one byte per sample, so a 160-byte payload becomes 160 samples. Empty
            // payloads and those over MaxPayload bytes are dropped before decoding.
            if (length == 0 || length > MaxPayload) return;
            // The first accepted audio packet fixes the send address at its source.
            if (!c->learned && source) {
                c->stream.setRemote(*source);
                c->learned = true;
            }
            std::vector<int16_t> samples(length);
            for (size_t i = 0; i < length; ++i)
                samples[i] = c->law == Law::ALaw ? alaw_to_linear(bytes[i]) : ulaw_to_linear(bytes[i]);
            impl.listener.audio(c->key, header->ts, std::move(samples));
        } else if (c->eventPt >= 0 && header->pt == c->eventPt) {
            // Event packets are considered only when the offer named telephone-event. A key
            // reaches the listener only when events.packet yields one.
            if (const auto key = c->events.packet(header->ts, bytes, length)) impl.listener.key(c->key, *key);
        }
    }

    // --- the end ---------------------------------------------------------------------------------

    void shutDown()
    {
        for (auto& [key, c] : calls) {
            // Marking every call gone first means callbacks during the shutdown do nothing and the
            // listener hears no gone reports.
            c->gone = true;
            if (!c->answered) sipsess_reject(c->session.get(), 480, "Temporarily Unavailable", nullptr);
        }
        calls.clear(); // BYE for the established ones
        for (auto& a : accounts) {
            // A pending retry is cancelled so that no new registration starts while the stacks
            // close.
            tmr_cancel(&a->retryTimer);
            a->registration.reset(); // un-REGISTER when registered
            a->sessions.reset();
            sip_close(a->stack.get(), false); // once pending transactions are done
        }
        // If some stack has not reported closed within StopMs, this timer ends the loop anyway,
        // and tearDown then closes it without waiting.
        tmr_start(&stopTimer, StopMs, [](void*) { re_cancel(); }, nullptr);
    }
};

SipAgent::SipAgent(SipSettings settings, Listener& listener) : d(std::make_unique<Impl>(std::move(settings), listener)) {}

SipAgent::~SipAgent()
{
    stop();
}

bool SipAgent::start(QString* error)
{
    // Both lambdas run on the loop's thread; start blocks until setUp has returned.
    return d->loop.start([this](QString* why) { return d->setUp(why); }, [this] { d->tearDown(); }, error);
}

void SipAgent::stop()
{
    if (!d->loop.joinable()) return;
    // join returns once stackClosed or stopTimer has cancelled the loop and tearDown has run.
    // After a failed start the thread has already been joined, so nothing is posted.
    d->loop.post([this] { d->shutDown(); });
    d->loop.join();
}

void SipAgent::ringing(quint64 call)
{
    // The key may name a call that has ended by the time the work runs; find then returns null and
    // the work does nothing.
    d->loop.post([this, call] { d->ringing(call); });
}

void SipAgent::answer(quint64 call)
{
    d->loop.post([this, call] { d->answer(call); });
}

void SipAgent::reject(quint64 call, quint16 status)
{
    d->loop.post([this, call, status] { d->reject(call, status); });
}

void SipAgent::hangup(quint64 call)
{
    d->loop.post([this, call] { d->hangup(call); });
}

void SipAgent::play(quint64 call, std::vector<int16_t> samples)
{
    // The samples are moved into the lambda and again into Impl::play, so they cross threads
    // without a copy.
    d->loop.post([this, call, samples = std::move(samples)]() mutable { d->play(call, std::move(samples)); });
}

} // namespace sipline
