#pragma once
// The caller's audio between the network and the line: packets go in by RTP timestamp, in any order
// and with gaps; the line takes samples at its own steady pace, a little behind the newest packet.
// A late packet (its time has been played) is dropped, a missing one plays as silence; when the
// buffer runs dry it waits to fill again instead of running ahead of the stream.
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <optional>

namespace sipline {

class JitterBuffer {
public:
    // delay: samples held back before playing starts; limit: samples ahead at most (more restarts).
    explicit JitterBuffer(int delay = 480, int limit = 8000) : delay_(delay), limit_(limit) {}

    void put(quint32 timestamp, const int16_t* samples, int count);
    // The next count samples of line time.
    void take(int16_t* out, int count);

    int buffered() const { return int(samples_.size()); }
    quint64 late() const { return late_; }
    quint64 lost() const { return lost_; }
    quint64 underruns() const { return underruns_; }

private:
    void restart(quint32 timestamp); // plays from this packet on, after the delay

    int delay_;
    int limit_;
    std::optional<quint32> readTs_; // timestamp of samples_.front()
    std::deque<int16_t> samples_;
    std::deque<bool> filled_;
    bool playing_ = false;
    quint64 late_ = 0;
    quint64 lost_ = 0;
    quint64 underruns_ = 0;
};

} // namespace sipline
