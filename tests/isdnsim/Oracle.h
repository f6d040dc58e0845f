#pragma once
// Independent references for the tests: sox decodes G.711 and reads WAVE files, spandsp detects DTMF.
#include "LineCodec.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace oracle {

// Random line codes; µ-law's negative zero (0x7F) is left out, since it decodes like 0xFF.
QByteArray randomCodes(capictl::Law law, int count, quint32 seed);
// G.711 decoding by sox. A-law as it travels on the line: bits reversed (sox -X), sign inverted.
std::vector<int16_t> decode(capictl::Law law, const QByteArray& codes);
// The samples of a WAVE file as sox reads them (empty when sox refuses it).
std::vector<int16_t> readWave(const QString& path);
// Writes 8 kHz mono 16-bit PCM with sox.
bool writeWave(const QString& path, const std::vector<int16_t>& samples);
// The keys a DTMF receiver hears in the samples.
QString detectKeys(const std::vector<int16_t>& samples);

} // namespace oracle
