#pragma once
// The law codes of the B channel. µ-law travels as plain G.711. A-law travels with its bits in reverse
// order and its sign inverted against G.711, which is how the answering machine's conversion tables
// read the bytes it receives; the simulator must speak the same line.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace capictl {

enum class Law { ALaw, ULaw };

std::optional<Law> lawFromName(const QString& name); // "alaw", "ulaw"
QString lawName(Law law);
// Layer-1 octet of the bearer capability: 0xA3 A-law, 0xA2 µ-law.
quint8 bearerLayer1(Law law);

quint8 encodeSample(Law law, int16_t sample);
int16_t decodeSample(Law law, quint8 code);
QByteArray encodeBlock(Law law, const int16_t* samples, int count);
std::vector<int16_t> decodeBlock(Law law, const QByteArray& codes);

} // namespace capictl
