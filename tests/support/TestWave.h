#pragma once
// Audio for the tests written as the line, the telephones and the answering machine read it.
#include <QString>
#include <QtGlobal>
#include <vector>

namespace TestWave {

// A WAVE file of the samples, 8 kHz mono 16-bit.
bool writeWave(const QString& path, const std::vector<qint16>& samples);

} // namespace TestWave
