#include "CallPlan.h"

namespace capictl {

QByteArray CallPlan::bearerCapability() const
{
    // Speech (or 3.1 kHz audio for CIP 4), circuit mode 64 kbit/s, G.711 of the call's law.
    const char capability = cip == 4 ? '\x90' : '\x80';
    return QByteArray() + capability + '\x90' + static_cast<char>(bearerLayer1(law));
}

QByteArray CallPlan::callingPartyNumber() const
{
    // Octet 3: type of number and ISDN numbering plan, extended by octet 3a: presentation, screening.
    QByteArray number;
    number += static_cast<char>((typeOfNumber << 4) | 0x01);
    number += static_cast<char>(0x80 | (presentation << 5) | screening);
    return number + calling.toLatin1();
}

QByteArray CallPlan::calledPartyNumber() const
{
    return QByteArray(1, '\x81') + called.toLatin1();
}

QByteArray CallPlan::highLayerCompatibility() const
{
    return cip == 16 ? QByteArray("\x91\x81", 2) : QByteArray(); // telephony
}

} // namespace capictl
