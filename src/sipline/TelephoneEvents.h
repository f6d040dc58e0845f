#pragma once
// Keys from RTP telephone-events (RFC 4733): every packet of one key press carries the same RTP
// timestamp, repeated and ended several times; the key is reported once, at its first packet.
#include <QtGlobal>
#include <optional>

namespace sipline {

class TelephoneEvents {
public:
    // The key of this packet's event if it is a new one: 0-9 * # A-D.
    std::optional<char> packet(quint32 timestamp, const quint8* payload, size_t length);

private:
    std::optional<quint32> last_;
};

} // namespace sipline
