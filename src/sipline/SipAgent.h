#pragma once
// The SIP side of Rufleitung: registration of every account, incoming sessions, their RTP. It runs
// the SIP stack's own event loop in a thread of its own; every call into it from outside is queued
// to that thread, and everything it reports comes from that thread (the Listener passes it on).
#include "InviteMapping.h"
#include "SipSettings.h"
#include "SipSide.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace sipline {

class SipAgent : public SipSide {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // A new call on the account's controller, already answered with "183 Session Progress".
        virtual void incoming(quint64 call, int controller, const CallFacts& facts) = 0;
        // The caller is gone (CANCEL, BYE, a dead peer); reason as in DISCONNECT_IND.
        virtual void gone(quint64 call, quint16 reason) = 0;
        virtual void audio(quint64 call, quint32 timestamp, std::vector<int16_t> samples) = 0;
        virtual void key(quint64 call, char key) = 0;
    };

    SipAgent(SipSettings settings, Listener& listener);
    ~SipAgent() override;
    SipAgent(const SipAgent&) = delete;
    SipAgent& operator=(const SipAgent&) = delete;

    // Binds every account's transport and starts registering; false with the reason if one fails.
    bool start(QString* error);
    // Hangs up every call, un-registers and ends the thread (waiting a few seconds at most).
    void stop();

    void ringing(quint64 call) override;
    void answer(quint64 call) override;
    void reject(quint64 call, quint16 status) override;
    void hangup(quint64 call) override;
    void play(quint64 call, std::vector<int16_t> samples) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The SIP status that refuses a call for a CAPI disconnect reason.
quint16 refusalStatus(quint16 reason);

} // namespace sipline
