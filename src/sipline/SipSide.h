#pragma once
// What the line asks of the SIP side for a call; SipAgent does it, tests stand in for it.
#include <QtGlobal>
#include <cstdint>
#include <vector>

namespace sipline {

class SipSide {
public:
    virtual ~SipSide() = default;
    virtual void ringing(quint64 call) = 0;                     // 180
    virtual void answer(quint64 call) = 0;                      // 200 with the SDP answer, then RTP
    virtual void reject(quint64 call, quint16 status) = 0;      // a final failure response
    virtual void hangup(quint64 call) = 0;                      // BYE, or a refusal while it rings
    virtual void play(quint64 call, std::vector<int16_t> samples) = 0; // the application's audio, paced
};

} // namespace sipline
