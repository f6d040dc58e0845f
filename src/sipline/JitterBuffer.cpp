#include "JitterBuffer.h"

#include <algorithm>

namespace sipline {

void JitterBuffer::restart(quint32 timestamp)
{
    // The delay is silence on purpose, not loss.
    readTs_ = timestamp - quint32(delay_);
    samples_.assign(size_t(delay_), 0);
    filled_.assign(size_t(delay_), true);
    playing_ = false;
}

void JitterBuffer::put(quint32 timestamp, const int16_t* samples, int count)
{
    if (count <= 0 || count > limit_) return;
    if (!readTs_) restart(timestamp);
    // Wrap-safe distance from the play position.
    qint64 offset = static_cast<qint32>(timestamp - *readTs_);
    if (offset + count <= 0 && offset > -limit_) {
        ++late_;
        return;
    }
    if (offset + count > limit_ || offset <= -limit_) {
        // The stream jumped (a new stream, a long pause, a stray packet): start over at this packet.
        restart(timestamp);
        offset = delay_;
    }
    int skip = 0;
    if (offset < 0) { // partly late
        skip = int(-offset);
        offset = 0;
    }
    const size_t end = size_t(offset) + size_t(count - skip);
    if (samples_.size() < end) {
        samples_.resize(end, 0);
        filled_.resize(end, false);
    }
    std::copy(samples + skip, samples + count, samples_.begin() + offset);
    std::fill(filled_.begin() + offset, filled_.begin() + qint64(end), true);
}

void JitterBuffer::take(int16_t* out, int count)
{
    std::fill(out, out + count, 0);
    if (!readTs_) return;
    // Playing starts, and after running dry starts again, once this take and the delay are there.
    if (!playing_) {
        if (int(samples_.size()) < count + delay_) return;
        playing_ = true;
    }
    const int available = std::min<int>(count, int(samples_.size()));
    for (int i = 0; i < available; ++i) {
        if (filled_[size_t(i)]) out[i] = samples_[size_t(i)];
        else ++lost_;
    }
    samples_.erase(samples_.begin(), samples_.begin() + available);
    filled_.erase(filled_.begin(), filled_.begin() + available);
    *readTs_ += quint32(available);
    if (available < count) {
        // Ran dry: the network is late, not lost. Wait for it rather than skip what it still brings.
        ++underruns_;
        playing_ = false;
    }
}

} // namespace sipline
