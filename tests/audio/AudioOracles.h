#pragma once
// The outside references the audio tests and benchmarks compare with (sox and espeak-ng, run as
// processes), and test signals encoded as the line carries them.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace AudioOracles {

// Runs sox without dithering (-D), so that its output is reproducible; empty on success, else what
// went wrong.
QString sox(const QStringList& arguments);
// German speech as 8 kHz mono 16-bit samples: espeak-ng, converted by sox in workDir. Empty on failure.
std::vector<qint16> germanSpeech(const QString& text, const QString& workDir);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
std::vector<qint16> fromRaw16(const QByteArray& bytes); // signed 16-bit, little-endian
QByteArray toRaw16(const std::vector<qint16>& samples);

struct Tone {
    double frequency; // Hz
    double amplitude; // peak, in 16-bit steps
};
// count samples at 8 kHz of the sum of the sines (all starting at phase 0), rounded and clipped.
std::vector<qint16> sineSum(const std::vector<Tone>& tones, int count);
// The samples as the line's A-law or µ-law codes, encoded by the program's own encoder.
std::vector<quint8> encodeALaw(const std::vector<qint16>& samples);
std::vector<quint8> encodeULaw(const std::vector<qint16>& samples);

} // namespace AudioOracles
