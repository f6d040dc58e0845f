/*
 * Runs a scripted SIP far end on a ReLoop: Impl holds the SIP stack, one Call per placed call and
 * the results the test reads. Each public method except the readers posts its work to the loop, so
 * the stack and the calls map are only touched from that posted work. Per-call State and
 * Registration records are written under mutex and copied out through state, registrations and
 * waitFor. call reserves a number and its State at once, then place builds the RTP socket, SDP
 * offer and session, and the static callbacks get the Call pointer as their argument and record
 * what happens. start must succeed before posted work has a stack.
 */
#include "SipCaller.h"

#include "LibRe.h"
#include "RtpStream.h"

#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <spandsp.h>

using sipline::Ref;
using sipline::RtpStream;

struct SipCaller::Impl {
    // Kept behind unique_ptr in calls so that the address handed to rtp_listen and sipsess_connect
    // as callback argument stays valid until the entry is replaced or calls is cleared.
    struct Call {
        Impl* impl = nullptr;
        int number = 0;
        Ref<sipsess> session;
        Ref<sdp_session> sdp;
        sdp_media* media = nullptr;
        Ref<struct rtp_sock> rtp;
        RtpStream stream;
        // Stays ALaw unless the answer's first remote format is named PCMU.
        capictl::Law law = capictl::Law::ALaw;
        // -1 until the answer carries a telephone-event format; sendEvent sends nothing while it
        // is negative.
        int eventPt = -1;
        // RTP timestamp for the next key; sendEvent advances it by 8000 per key, so successive
        // keys never share a timestamp.
        quint32 eventTs = 1000000;
    };

    sipline::ReLoop loop;
    Ref<dnsc> dns;
    Ref<sip> stack;
    Ref<sipsess_sock> sessions;
    std::map<int, std::unique_ptr<Call>> calls;
    // Call numbers start at 1 and are handed out under mutex by SipCaller::call.
    int next = 1;
    std::mutex mutex;
    std::map<int, State> states; // by call number, guarded by mutex: the test reads them
    std::vector<Registration> registrations; // guarded by mutex
    // Both ports are filled by setUp from the bound transports and read by port() and tcpPort()
    // without the lock.
    quint16 localPort = 0;
    quint16 tcpPort = 0;
    Ref<sip_lsnr> registrar;
    QByteArray user;
    QByteArray password;
    // Upper bound in seconds on the expiry a 200 to REGISTER grants.
    int grant = 60;
    // While true, every REGISTER gets 503 before credentials are looked at.
    bool down = false;
    // Started in setUp; Registration::atMs and the challenge nonce are both taken from it.
    QElapsedTimer clock;

    // Binds UDP and TCP on loopback port 0 so the system picks free ports, and answers every
    // incoming INVITE through refuse; the first failing step ends setup with false and the error
    // text.
    bool setUp(QString* error)
    {
        sa server;
        sa_set_str(&server, "127.0.0.1", 53);
        sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        if (dnsc_alloc(dns.out(), nullptr, &server, 1) || sip_alloc(stack.out(), dns.get(), 32, 32, 32, "test", nullptr, nullptr) ||
            sip_transp_add(stack.get(), SIP_TRANSP_UDP, &local) || sip_transp_add(stack.get(), SIP_TRANSP_TCP, &local) ||
            sipsess_listen(sessions.out(), stack.get(), 32, &Impl::refuse, this)) {
            *error = QStringLiteral("test caller: the SIP stack did not start");
            return false;
        }
        sa bound;
        // Port 0 was requested, so the real ports are read back here; port() would report 0
        // otherwise.
        sip_transp_laddr(stack.get(), &bound, SIP_TRANSP_UDP, nullptr);
        localPort = sa_port(&bound);
        sip_transp_laddr(stack.get(), &bound, SIP_TRANSP_TCP, nullptr);
        tcpPort = sa_port(&bound);
        clock.start();
        return true;
    }

    // Calls go first, then the registrar listener and the session socket, because they were
    // allocated on the stack that is closed and released after them.
    void tearDown()
    {
        calls.clear();
        registrar.reset();
        sessions.reset();
        if (stack) sip_close(stack.get(), true);
        stack.reset();
        dns.reset();
    }

    // This end only places calls; anything the far end starts is turned away with 486.
    static void refuse(const sip_msg* msg, void* arg)
    {
        sip_treply(nullptr, static_cast<Impl*>(arg)->stack.get(), msg, 486, "Busy Here");
    }

    // Runs change on the call's State under mutex; operator[] creates a default State if the
    // number has none.
    template <typename F>
    void update(Call& c, F change)
    {
        std::lock_guard lock(mutex);
        change(states[c.number]);
    }

    // The Call is stored before any setup step, so even a failed setup leaves a findable entry
    // whose State shows closed with final still 0.
    void place(int number, Options o)
    {
        auto c = std::make_unique<Call>();
        c->impl = this;
        c->number = number;
        Call& call = *c;
        calls[number] = std::move(c);
        sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        // The RTP port is taken from 20000 to 29999 on loopback, and the same port is then put in
        // the SDP offer's audio line.
        if (rtp_listen(call.rtp.out(), IPPROTO_UDP, &local, 20000, 29999, false, &Impl::received, nullptr, &call) ||
            sdp_session_alloc(call.sdp.out(), rtp_local(call.rtp.get())) ||
            sdp_media_add(&call.media, call.sdp.get(), "audio", sa_port(rtp_local(call.rtp.get())), sdp_proto_rtpavp)) {
            update(call, [](State& s) { s.closed = true; });
            return;
        }
        // Each comma-separated entry is "pt name": "8 PCMA,0 PCMU" adds payload 8 named PCMA, then
        // 0 named PCMU, so the offer lists them in that order; empty entries are skipped.
        for (const QString& format : o.formats.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QByteArray pt = format.section(QLatin1Char(' '), 0, 0).toUtf8();
            const QByteArray name = format.section(QLatin1Char(' '), 1, 1).toUtf8();
            sdp_format_add(nullptr, call.media, false, pt.constData(), name.constData(), 8000, 1, nullptr, nullptr,
                           nullptr, false, nullptr);
        }
        // Telephone events are offered as payload type 101 with events 0 to 15.
        if (o.telephoneEvents)
            sdp_format_add(nullptr, call.media, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr, false,
                           "0-15");
        Ref<mbuf> offer;
        sdp_encode(offer.out(), call.sdp.get(), true);
        const QByteArray to = o.to.toUtf8();
        const QByteArray from = o.from.toUtf8();
        // Options::headers go in verbatim through "%b" with an explicit length, so they must
        // already end each line in CRLF.
        const int err = sipsess_connect(call.session.out(), sessions.get(), to.constData(), nullptr, from.constData(),
                                        "caller", nullptr, 0, "application/sdp", offer.get(), nullptr, nullptr, false,
                                        &Impl::offered, &Impl::answered, &Impl::progress, &Impl::established, nullptr,
                                        nullptr, &Impl::closed, &call, "%b", o.headers.constData(),
                                        size_t(o.headers.size()));
        // On a failed connect no session callback will run, so the State is closed here.
        if (err) update(call, [](State& s) { s.closed = true; });
    }

    // Used when the far end sends an offer: decodes it into the call's SDP and encodes the answer
    // into *answer, returning the encoder's error code.
    static int offered(mbuf** answer, const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        sdp_decode(c->sdp.get(), msg->mb, true);
        return sdp_encode(answer, c->sdp.get(), false);
    }

    static int answered(const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        // The body is copied and pos restored around sdp_decode because decoding consumes the
        // buffer that State::answer and later handlers read.
        const size_t pos = msg->mb->pos;
        const QByteArray body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), int(mbuf_get_left(msg->mb)));
        sdp_decode(c->sdp.get(), msg->mb, false);
        msg->mb->pos = pos;
        int pt = -1;
        // The first remote format decides the payload type and law: an answer of "0 PCMU" gives pt
        // 0 and ULaw, "8 PCMA" gives pt 8 and ALaw, and any other name also gives ALaw.
        if (const sdp_format* f = sdp_media_rformat(c->media, nullptr)) {
            pt = f->pt;
            c->law = str_casecmp(f->name, "PCMU") == 0 ? capictl::Law::ULaw : capictl::Law::ALaw;
        }
        if (const sdp_format* e = sdp_media_rformat(c->media, telev_rtpfmt)) c->eventPt = e->pt;
        // From here on sendRaw and the stream send to the address the answer names.
        c->stream.setRemote(*sdp_media_raddr(c->media));
        c->impl->update(*c, [&](State& s) {
            s.answer = body;
            s.answeredPt = pt;
        });
        return 0;
    }

    // Appends every provisional status in arrival order, duplicates included, e.g. 100 then 180
    // then 183.
    static void progress(const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        c->impl->update(*c, [&](State& s) { s.provisional.push_back(msg->scode); });
    }

    // Audio starts only once the call is established; with no decoded answer answeredPt is -1 and
    // payload type 8 is used.
    static void established(const sip_msg*, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        c->impl->update(*c, [](State& s) {
            s.established = true;
            s.final = 200;
        });
        // answeredPt lives in the shared State, so it is read through a locked copy.
        const State snapshot = c->impl->snapshot(*c);
        c->stream.start(c->rtp.get(), c->law, snapshot.answeredPt < 0 ? 8 : snapshot.answeredPt);
    }

    // Only a response of 300 or more sets final, e.g. a 486 gives final 486 with closedByPeer
    // false; a request such as BYE, or ECONNRESET, marks closedByPeer; with neither message nor
    // final status an error code is stored negated.
    static void closed(int err, const sip_msg* msg, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        c->stream.stop();
        c->impl->update(*c, [&](State& s) {
            s.closed = true;
            if (msg && !msg->req && msg->scode >= 300) s.final = msg->scode;
            // The stack reports a BYE from the far end as a reset.
            if (err == ECONNRESET || (msg && msg->req)) s.closedByPeer = true;
            else if (!msg && err && s.final == 0) s.final = -err;
        });
    }

    // Only payload types 0 and 8 are kept; telephone events and anything else are dropped. Each
    // byte is decoded by the packet's own type, not the negotiated law, so a 160-byte packet adds
    // 160 samples to heard.
    static void received(const sa*, const rtp_header* header, mbuf* payload, void* arg)
    {
        auto* c = static_cast<Call*>(arg);
        if (header->pt != 0 && header->pt != 8) return;
        const size_t n = mbuf_get_left(payload);
        const uint8_t* bytes = mbuf_buf(payload);
        c->impl->update(*c, [&](State& s) {
            ++s.packets;
            for (size_t i = 0; i < n; ++i)
                s.heard.push_back(header->pt == 8 ? alaw_to_linear(bytes[i]) : ulaw_to_linear(bytes[i]));
        });
    }

    // Listener hook for the registrar: returning false leaves non-REGISTER requests to the stack's
    // other handlers.
    static bool request(const sip_msg* msg, void* arg)
    {
        auto* impl = static_cast<Impl*>(arg);
        if (pl_strcmp(&msg->met, "REGISTER") != 0) return false;
        impl->registerRequest(msg);
        return true;
    }

    // expires is -1 without an Expires header and a Contact expires parameter overrides it. Down
    // gives 503, no Authorization gives a 401 challenge, failed digest or an unreadable Contact
    // gives 403, otherwise 200. A Registration is recorded for every outcome.
    void registerRequest(const sip_msg* msg)
    {
        Registration r;
        r.atMs = clock.elapsed();
        r.expires = msg->expires.p ? int(pl_u32(&msg->expires)) : -1;
        const sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
        sip_addr addr;
        const bool addressed = contact && sip_addr_decode(&addr, &contact->val) == 0;
        pl value;
        if (addressed && msg_param_decode(&addr.params, "expires", &value) == 0) r.expires = int(pl_u32(&value));
        const sip_hdr* auth = sip_msg_hdr(msg, SIP_HDR_AUTHORIZATION);
        if (down) {
            r.status = 503;
            sip_reply(stack.get(), msg, 503, "Service Unavailable");
        } else if (!auth) {
            r.status = 401;
            // The nonce is atMs + 1, so it is non-zero even for a request in the first
            // millisecond.
            sip_replyf(stack.get(), msg, 401, "Unauthorized",
                       "WWW-Authenticate: Digest realm=\"test\", nonce=\"%llu\", qop=\"auth\"\r\n"
                       "Content-Length: 0\r\n\r\n",
                       static_cast<unsigned long long>(r.atMs + 1));
        } else {
            httpauth_digest_resp response;
            uint8_t ha1[16];
            // The realm must match the "test" realm of the challenge or every digest check fails.
            md5_printf(ha1, "%s:test:%s", user.constData(), password.constData());
            r.authorized = httpauth_digest_response_decode(&response, &auth->val) == 0 &&
                           pl_strcmp(&response.username, user.constData()) == 0 &&
                           httpauth_digest_response_auth(&response, &msg->met, ha1) == 0;
            if (!r.authorized || !addressed) {
                r.status = 403;
                sip_reply(stack.get(), msg, 403, "Forbidden");
            } else {
                r.status = 200;
                // The grant is the request clamped to 0..grant: with grant 60, a request for 3600
                // gets 60 and a request with no expiry (-1) gets 0.
                const unsigned granted = unsigned(std::min(grant, std::max(r.expires, 0)));
                sip_replyf(stack.get(), msg, 200, "OK",
                           "Contact: <%r>;expires=%u\r\nExpires: %u\r\nContent-Length: 0\r\n\r\n", &addr.auri,
                           granted, granted);
            }
        }
        std::lock_guard lock(mutex);
        registrations.push_back(r);
    }

    // Returns a copy under the lock, creating a default State for an unknown number.
    State snapshot(Call& c)
    {
        std::lock_guard lock(mutex);
        return states[c.number];
    }

    // Null for a number place never stored, so posted work for such a number does nothing.
    Call* find(int number)
    {
        const auto it = calls.find(number);
        return it == calls.end() ? nullptr : it->second.get();
    }

    // The event code is the key's index in keys: '5' gives 5, '*' 10, '#' 11, 'A' 12; unknown
    // keys, or a call whose answer had no telephone events, send nothing.
    void sendEvent(Call& c, char key)
    {
        static const char keys[] = "0123456789*#ABCD";
        const char* at = std::strchr(keys, key);
        if (!at || c.eventPt < 0) return;
        const quint32 ts = c.eventTs;
        c.eventTs += 8000;
        // Three packets while the key is down, three ends: duplicates are how RFC 4733 copes with loss.
        for (int i = 0; i < 6; ++i) {
            // All six packets share one timestamp; durations run 160, 320, 480 while down, then
            // 800 three times with the end bit 0x80 set, and only the first carries the marker.
            const bool end = i >= 3;
            const quint16 duration = quint16(end ? 800 : 160 * (i + 1));
            const uint8_t bytes[4] = {uint8_t(at - keys), uint8_t((end ? 0x80 : 0) | 10), uint8_t(duration >> 8),
                                      uint8_t(duration & 0xFF)};
            sendRaw(c, c.eventPt, QByteArray(reinterpret_cast<const char*>(bytes), 4), ts, i == 0);
        }
    }

    // pos is set to the header size before writing so the payload lands after reserved header
    // room, and again afterwards so rtp_send sees the payload start. The destination is the
    // address set by answered.
    void sendRaw(Call& c, int pt, const QByteArray& bytes, quint32 ts, bool marker = false)
    {
        Ref<mbuf> packet(mbuf_alloc(RTP_HEADER_SIZE + size_t(bytes.size())));
        packet.get()->pos = RTP_HEADER_SIZE;
        mbuf_write_mem(packet.get(), reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        packet.get()->pos = RTP_HEADER_SIZE;
        rtp_send(c.rtp.get(), &c.stream.remote(), false, marker, uint8_t(pt), ts, packet.get());
    }
};

SipCaller::SipCaller() : d(std::make_unique<Impl>()) {}

SipCaller::~SipCaller()
{
    d->loop.stop(); // before the calls it runs go
}

// setUp and tearDown are handed to the loop to run as its start and end work.
bool SipCaller::start(QString* error)
{
    return d->loop.start([this](QString* why) { return d->setUp(why); }, [this] { d->tearDown(); }, error);
}

// The State is created here, under the lock, so state() and waitFor can see the call before place
// has run; options are copied into the posted work.
int SipCaller::call(const Options& options)
{
    std::unique_lock lock(d->mutex);
    const int number = d->next++;
    d->states[number] = {};
    lock.unlock();
    d->loop.post([this, number, options] { d->place(number, options); });
    return number;
}

// The State is marked closed here as well as in the closed callback, so a test waiting for closed
// after hanging up need not depend on that callback.
void SipCaller::hangUp(int call)
{
    d->loop.post([this, call] {
        if (Impl::Call* c = d->find(call)) {
            c->stream.stop();
            c->session.reset(); // CANCEL or BYE, as the session stands
            d->update(*c, [](State& s) { s.closed = true; });
        }
    });
}

void SipCaller::play(int call, std::vector<int16_t> samples)
{
    d->loop.post([this, call, samples = std::move(samples)] {
        if (Impl::Call* c = d->find(call)) c->stream.queue(samples, samples.size() + 160000);
    });
}

void SipCaller::key(int call, char key)
{
    d->loop.post([this, call, key] {
        if (Impl::Call* c = d->find(call)) d->sendEvent(*c, key);
    });
}

void SipCaller::raw(int call, int pt, QByteArray payload, quint32 timestamp)
{
    d->loop.post([this, call, pt, payload, timestamp] {
        if (Impl::Call* c = d->find(call)) d->sendRaw(*c, pt, payload, timestamp);
    });
}

void SipCaller::stopAudio(int call)
{
    d->loop.post([this, call] {
        if (Impl::Call* c = d->find(call)) c->stream.stop();
    });
}

// Each call replaces the credentials and grant; the REGISTER listener is added only once.
void SipCaller::serveRegistrar(const QString& user, const QString& password, int grant)
{
    d->loop.post([this, user = user.toUtf8(), password = password.toUtf8(), grant] {
        d->user = user;
        d->password = password;
        d->grant = grant;
        if (!d->registrar) sip_listen(d->registrar.out(), d->stack.get(), true, &Impl::request, d.get());
    });
}

void SipCaller::setRegistrarDown(bool down)
{
    d->loop.post([this, down] { d->down = down; });
}

// A copy under the lock; it keeps growing for as long as the registrar is served.
std::vector<SipCaller::Registration> SipCaller::registrations()
{
    std::lock_guard lock(d->mutex);
    return d->registrations;
}

quint16 SipCaller::port() const
{
    return d->localPort;
}

quint16 SipCaller::tcpPort() const
{
    return d->tcpPort;
}

// An unknown call number yields a default State rather than an entry.
SipCaller::State SipCaller::state(int call)
{
    std::lock_guard lock(d->mutex);
    const auto it = d->states.find(call);
    return it == d->states.end() ? State{} : it->second;
}

// done sees a fresh locked copy every 10 ms, so the default 10000 ms allows about a thousand
// polls.
bool SipCaller::waitFor(int call, const std::function<bool(const State&)>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done(state(call))) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(10);
    }
    return true;
}
