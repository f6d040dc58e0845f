#pragma once
// Joins the SIP side to the controller: a SIP call becomes a call the controller offers to the CAPI
// applications, and what they do with it goes back to SIP. Lives in the main thread, where the
// controller runs; the SIP side's reports arrive here queued.
#include "JitterBuffer.h"
#include "SimServer.h"
#include "SipAgent.h"
#include "SipSide.h"

#include <QObject>
#include <QTimer>
#include <map>
#include <mutex>
#include <vector>

namespace sipline {

class SipLine : public QObject, public capictl::NetworkSide, public SipAgent::Listener {
    Q_OBJECT
public:
    static constexpr qint64 SilenceLimitMs = 30000; // an answered call without RTP this long is cleared

    explicit SipLine(capictl::SimServer& server, QObject* parent = nullptr);
    ~SipLine() override;
    void setSipSide(SipSide* side) { side_ = side; }

    // Clears every call (for the end of the program).
    void clearAll();
    int calls() const { return int(calls_.size()); }

    // SipAgent::Listener: called on the SIP thread, handled in this one.
    void incoming(quint64 call, int controller, const CallFacts& facts) override;
    void gone(quint64 call, quint16 reason) override;
    void audio(quint64 call, quint32 timestamp, std::vector<int16_t> samples) override;
    void key(quint64 call, char key) override;

    // capictl::NetworkSide
    void alerted(int call) override;
    void answered(int call) override;
    void ended(int call, quint16 reason) override;
    void callerAudio(int call, int16_t* samples, int count) override;
    void transmit(int call, const std::vector<int16_t>& samples) override;

private:
    struct LineCall {
        quint64 key = 0;
        JitterBuffer jitter;
        bool answered = false;
        qint64 heardMs = 0;
    };
    struct Heard {
        quint64 call;
        quint32 timestamp;
        std::vector<int16_t> samples;
    };
    void takeHeard();
    void onIncoming(quint64 key, int controller, const CallFacts& facts);
    void onGone(quint64 key, quint16 reason);
    void checkSilence();
    LineCall* byKey(quint64 key, int* number = nullptr);
    LineCall* byNumber(int number);
    qint64 nowMs() const;

    capictl::SimServer& server_;
    SipSide* side_ = nullptr;
    std::map<int, LineCall> calls_; // by the controller's call number
    QTimer silence_;
    // Audio from the SIP thread waits here; one queued call takes all that came meanwhile, so a busy
    // main thread is not woken once for every packet of every call.
    std::mutex heardMutex_;
    std::vector<Heard> heard_;
};

} // namespace sipline
