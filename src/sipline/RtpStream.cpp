#include "RtpStream.h"

#include <spandsp.h>

namespace sipline {

namespace {

constexpr uint64_t FrameMs = 20;

} // namespace

void RtpStream::start(struct rtp_sock* socket, capictl::Law law, int pt)
{
    socket_ = socket;
    law_ = law;
    pt_ = pt;
    // Every stream on the same 20 ms grid: the thread then wakes once per frame for all calls, not
    // once for each, which on a busy machine means far fewer waits for a core.
    const uint64_t now = tmr_jiffies();
    nextMs_ = now - now % FrameMs;
    tick(this);
}

void RtpStream::queue(const std::vector<int16_t>& samples, size_t maxQueued)
{
    out_.insert(out_.end(), samples.begin(), samples.end());
    if (out_.size() > maxQueued) out_.erase(out_.begin(), out_.begin() + qint64(out_.size() - maxQueued));
}

void RtpStream::tick(void* arg)
{
    auto* s = static_cast<RtpStream*>(arg);
    const uint64_t now = tmr_jiffies();
    if (now > s->nextMs_ + 10 * FrameMs) s->nextMs_ = now; // the thread was held up: no burst
    while (s->nextMs_ <= now) {
        s->sendFrame();
        s->nextMs_ += FrameMs;
    }
    tmr_start(&s->timer_, s->nextMs_ - now, &RtpStream::tick, s);
}

void RtpStream::sendFrame()
{
    if (!socket_ || !sa_isset(&remote_, SA_ALL)) return;
    Ref<mbuf> packet(mbuf_alloc(RTP_HEADER_SIZE + FrameSamples));
    if (!packet) return;
    packet.get()->pos = RTP_HEADER_SIZE;
    for (int i = 0; i < FrameSamples; ++i) {
        int16_t sample = 0;
        if (!out_.empty()) {
            sample = out_.front();
            out_.pop_front();
        }
        mbuf_write_u8(packet.get(), law_ == capictl::Law::ALaw ? linear_to_alaw(sample) : linear_to_ulaw(sample));
    }
    packet.get()->pos = RTP_HEADER_SIZE;
    rtp_send(socket_, &remote_, false, first_, uint8_t(pt_), timestamp_, packet.get());
    first_ = false;
    timestamp_ += FrameSamples;
}

} // namespace sipline
