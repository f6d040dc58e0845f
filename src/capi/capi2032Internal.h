#pragma once
// Helpers the capi2032 sources share.
#include <QString>

namespace capi2032 {

inline QString hex(quint32 value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace capi2032
