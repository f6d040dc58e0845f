/*
 * Points ALSA's default playback and capture at two raw files under ~/alsa by writing ~/.asoundrc,
 * then reads back what was played and replaces what will be captured. install() must run before
 * any device is opened as "default". After that, played() and setCapture() only touch the two
 * files.
 */
#include "AlsaFileDevice.h"

#include <QDir>
#include <QFile>

namespace AlsaFileDevice {

namespace {
QString directory()
{
    return QDir::homePath() + QStringLiteral("/alsa");
}
} // namespace

QString playedPath()
{
    return directory() + QStringLiteral("/out.raw");
}

QString capturePath()
{
    return directory() + QStringLiteral("/in.raw");
}

QString install()
{
    QDir().mkpath(directory());
    QFile rc(QDir::homePath() + QStringLiteral("/.asoundrc"));
    // An existing ~/.asoundrc is left as it is, whatever it holds, so repeated calls change
    // nothing.
    if (!rc.exists() && rc.open(QIODevice::WriteOnly)) {
        // The output file is opened (and emptied) with each open of the device.
        rc.write(
            QStringLiteral("pcm.fileout { type file slave.pcm \"null\" file \"%1\" format \"raw\" }\n"
                           "pcm.filein { type file slave.pcm \"null\" file \"/dev/null\" infile \"%2\" "
                           "format \"raw\" }\n"
                           "pcm.!default { type asym playback.pcm \"fileout\" capture.pcm \"filein\" }\n")
                .arg(playedPath(), capturePath())
                .toUtf8());
    }
    // Creates an empty capture file only when none exists, so a capture set earlier survives
    // install().
    if (!QFile::exists(capturePath())) setCapture({});
    return directory();
}

QByteArray played()
{
    QFile file(playedPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool setCapture(const QByteArray& bytes)
{
    QFile file(capturePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace AlsaFileDevice
