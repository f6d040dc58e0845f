#include "TelephoneEvents.h"

namespace sipline {

std::optional<char> TelephoneEvents::packet(quint32 timestamp, const quint8* payload, size_t length)
{
    // event (8 bits), end/reserved/volume (8 bits), duration (16 bits); several blocks may follow.
    if (!payload || length < 4) return std::nullopt;
    const quint8 event = payload[0];
    if (event > 15) return std::nullopt; // tones and line events are not keys
    if (last_ && *last_ == timestamp) return std::nullopt;
    last_ = timestamp;
    static const char keys[] = "0123456789*#ABCD";
    return keys[event];
}

} // namespace sipline
