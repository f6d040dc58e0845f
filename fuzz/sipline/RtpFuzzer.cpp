// RTP payloads are a stranger's: records of timestamp, length and bytes go into the jitter buffer and
// the telephone-event reader as the line would meet them, with the line taking blocks in between.
#include "JitterBuffer.h"
#include "TelephoneEvents.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sipline::JitterBuffer jitter(480, 8000);
    sipline::TelephoneEvents events;
    std::vector<int16_t> out(2048);
    size_t pos = 0;
    while (pos + 7 <= size) {
        const quint32 timestamp = quint32(data[pos]) << 24 | quint32(data[pos + 1]) << 16 |
                                  quint32(data[pos + 2]) << 8 | data[pos + 3];
        const size_t length = size_t(data[pos + 4]) << 8 | data[pos + 5];
        const uint8_t kind = data[pos + 6];
        pos += 7;
        const size_t available = std::min(length, size - pos);
        if (kind & 1) {
            events.packet(timestamp, data + pos, available);
        } else {
            std::vector<int16_t> samples(data + pos, data + pos + available);
            jitter.put(timestamp, samples.data(), int(samples.size()));
        }
        if (kind & 2) jitter.take(out.data(), 1 + (kind >> 2) * 8);
        pos += available;
    }
    return 0;
}
