#pragma once
// ALSA's default device made of files, for tests without a sound card: what is played lands in
// playedPath() byte for byte, what is recorded comes from capturePath(). The configuration is the
// ~/.asoundrc of the test's private home, so it holds for every device the code opens as "default".
#include <QByteArray>
#include <QString>

namespace AlsaFileDevice {

// Writes the configuration once (idempotent) and returns the directory of the two files.
QString install();
QString playedPath();
QString capturePath();
// The bytes played since the output device was last opened.
QByteArray played();
// Sets what the capture device delivers.
bool setCapture(const QByteArray& bytes);

} // namespace AlsaFileDevice
