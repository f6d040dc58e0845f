/*
 * Connects the SIP side to the simulator on the Qt thread. incoming, gone, audio and key are
 * called on the SIP thread, and each is re-posted to this object's thread with a queued
 * invocation; audio is batched under heardMutex_. calls_ maps the simulator's call number to the
 * SIP key. Controller events look calls up by number and go on to side_, while SIP events look
 * them up by key and drive the simulator inside atOneInstant. A one-second timer ends answered
 * calls that have gone silent.
 */
#include "SipLine.h"

#include <QPointer>

namespace sipline {

namespace {

constexpr quint16 NormalClearing = 0x3490;
constexpr quint16 TemporaryFailure = 0x34A9;

} // namespace

SipLine::SipLine(capictl::SimServer& server, QObject* parent) : QObject(parent), server_(server)
{
    server_.simulator().setNetwork(this);
    connect(&silence_, &QTimer::timeout, this, &SipLine::checkSilence);
    silence_.start(1000);
}

SipLine::~SipLine()
{
    server_.simulator().setNetwork(nullptr);
}

qint64 SipLine::nowMs() const
{
    return server_.nowUs() / 1000;
}

SipLine::LineCall* SipLine::byKey(quint64 key, int* number)
{
    // A linear scan, since calls_ is keyed by number rather than by SIP key.
    for (auto& [n, c] : calls_)
        if (c.key == key) {
            if (number) *number = n;
            return &c;
        }
    return nullptr;
}

SipLine::LineCall* SipLine::byNumber(int number)
{
    const auto it = calls_.find(number);
    return it == calls_.end() ? nullptr : &it->second;
}

// --- from the SIP thread ---------------------------------------------------------------------------

void SipLine::incoming(quint64 call, int controller, const CallFacts& facts)
{
    QMetaObject::invokeMethod(this, [this, call, controller, facts] { onIncoming(call, controller, facts); },
                              Qt::QueuedConnection);
}

void SipLine::gone(quint64 call, quint16 reason)
{
    QMetaObject::invokeMethod(this, [this, call, reason] { onGone(call, reason); }, Qt::QueuedConnection);
}

void SipLine::audio(quint64 call, quint32 timestamp, std::vector<int16_t> samples)
{
    bool first = false;
    {
        std::lock_guard lock(heardMutex_);
        // Only the push that finds the batch empty posts takeHeard. Later pushes ride on that
        // pending invocation, so a burst of packets costs one queued call.
        first = heard_.empty();
        heard_.push_back(Heard{call, timestamp, std::move(samples)});
    }
    if (first) QMetaObject::invokeMethod(this, &SipLine::takeHeard, Qt::QueuedConnection);
}

void SipLine::takeHeard()
{
    std::vector<Heard> heard;
    {
        std::lock_guard lock(heardMutex_);
        heard.swap(heard_);
    }
    const qint64 now = nowMs();
    for (const Heard& h : heard)
        if (LineCall* c = byKey(h.call)) {
            c->jitter.put(h.timestamp, h.samples.data(), int(h.samples.size()));
            c->heardMs = now;
        }
}

void SipLine::key(quint64 call, char key)
{
    QMetaObject::invokeMethod(
        this,
        [this, call, key] {
            int number = 0;
            if (LineCall* c = byKey(call, &number)) {
                // A key press counts as a sign of life, just like audio.
                c->heardMs = nowMs();
                server_.atOneInstant([&] { server_.simulator().pressKeys(number, QString(QLatin1Char(key)), nullptr); });
            }
        },
        Qt::QueuedConnection);
}

void SipLine::onIncoming(quint64 key, int controller, const CallFacts& facts)
{
    const capictl::CallPlan plan = callPlan(facts, controller);
    int number = 0;
    server_.atOneInstant([&] { number = server_.simulator().placeCall(plan, nullptr); });
    // A number of 0 means the simulator did not take the call, so the SIP call is refused with
    // 500.
    if (number == 0) {
        if (side_) side_->reject(key, 500);
        return;
    }
    LineCall& c = calls_[number];
    c.key = key;
    c.heardMs = nowMs();
}

void SipLine::onGone(quint64 key, quint16 reason)
{
    int number = 0;
    // Calls already removed here, through ended or the silence check, are ignored, so the
    // simulator is not hung up twice.
    if (!byKey(key, &number)) return;
    calls_.erase(number);
    server_.atOneInstant([&] { server_.simulator().hangup(number, reason, nullptr); });
}

void SipLine::checkSilence()
{
    const qint64 now = nowMs();
    std::vector<int> dead;
    for (const auto& [number, c] : calls_)
        if (c.answered && now - c.heardMs > SilenceLimitMs) dead.push_back(number);
    for (int number : dead) {
        // The key is read before the erase destroys the entry.
        const quint64 key = calls_[number].key;
        calls_.erase(number);
        server_.atOneInstant([&] { server_.simulator().hangup(number, TemporaryFailure, nullptr); });
        if (side_) side_->hangup(key);
    }
}

void SipLine::clearAll()
{
    while (!calls_.empty()) {
        // The entry is copied, since its key is still needed after the erase.
        const auto [number, c] = *calls_.begin();
        calls_.erase(calls_.begin());
        server_.atOneInstant([&, number = number] { server_.simulator().hangup(number, NormalClearing, nullptr); });
        if (side_) side_->hangup(c.key);
    }
}

// --- from the controller -----------------------------------------------------------------------------

void SipLine::alerted(int call)
{
    if (LineCall* c = byNumber(call); c && side_) side_->ringing(c->key);
}

void SipLine::answered(int call)
{
    LineCall* c = byNumber(call);
    if (!c) return;
    c->answered = true;
    c->heardMs = nowMs();
    if (side_) side_->answer(c->key);
}

void SipLine::ended(int call, quint16 reason)
{
    LineCall* c = byNumber(call);
    if (!c) return;
    const quint64 key = c->key;
    const bool wasAnswered = c->answered;
    calls_.erase(call);
    if (!side_) return;
    // An answered call is hung up; an unanswered one is refused with the status refusalStatus
    // gives, for example 486 for 0x3491.
    if (wasAnswered) side_->hangup(key);
    else side_->reject(key, refusalStatus(reason));
}

void SipLine::callerAudio(int call, int16_t* samples, int count)
{
    // Takes count samples from the jitter buffer that takeHeard fills.
    if (LineCall* c = byNumber(call)) c->jitter.take(samples, count);
}

void SipLine::transmit(int call, const std::vector<int16_t>& samples)
{
    if (LineCall* c = byNumber(call); c && side_) side_->play(c->key, samples);
}

} // namespace sipline
