#pragma once
// Audio out on an RTP socket: a 20 ms packet every 20 ms from what has been queued, silence when
// nothing is, so the far end hears a steady stream. Runs on the SIP stack's thread.
#include "LibRe.h"
#include "LineCodec.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sipline {

class RtpStream {
public:
    static constexpr int FrameSamples = 160; // 20 ms at 8 kHz

    RtpStream() { tmr_init(&timer_); }
    ~RtpStream() { tmr_cancel(&timer_); }
    RtpStream(const RtpStream&) = delete;
    RtpStream& operator=(const RtpStream&) = delete;

    // Starts sending on socket (not owned) with this law and payload type.
    void start(struct rtp_sock* socket, capictl::Law law, int pt);
    void stop() { tmr_cancel(&timer_); }
    void setRemote(const sa& remote) { remote_ = remote; }
    const sa& remote() const { return remote_; }
    // Queues audio; what lies more than maxQueued samples ahead is dropped from the front.
    void queue(const std::vector<int16_t>& samples, size_t maxQueued = 16000);
    size_t queued() const { return out_.size(); }

private:
    static void tick(void* arg);
    void sendFrame();

    tmr timer_{};
    struct rtp_sock* socket_ = nullptr;
    capictl::Law law_ = capictl::Law::ALaw;
    int pt_ = 8;
    sa remote_{};
    std::deque<int16_t> out_;
    uint64_t nextMs_ = 0;
    uint32_t timestamp_ = 0;
    bool first_ = true;
};

} // namespace sipline
