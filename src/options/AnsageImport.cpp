/*
 * Takes a greeting file into the greeting directory by reading it with TWave and writing its
 * samples to a new WAVE file. The new file is written under a temporary name and renamed to a free
 * name only once every sample was written, so a failed import leaves no partial greeting behind.
 * Errors thrown by the wave reader come back as the result's error text instead of leaving the
 * function.
 */
#include "options/AnsageImport.h"

#include "audio/Alawwav.h"
#include "config/Tools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>

namespace {

bool inLineFormat(const TWave& wave)
{
    const WaveFormat& format = wave.format();
    // Format tag 1 is PCM in the WAVE format; only 8000 Hz, one channel, 16 bits per sample counts
    // as the line's form.
    return format.formatTag == 1 && format.channels == 1 && format.samplesPerSec == 8000 &&
           format.bitsPerSample == 16;
}

QString freeName(const QString& directory, const QString& baseName)
{
    QString name = directory + baseName + QStringLiteral(".wav");
    // Numbering starts at 2: for base name "Gruss" the names tried are "Gruss.wav", then "Gruss
    // (2).wav", "Gruss (3).wav" and so on, until one does not exist.
    for (int number = 2; QFileInfo::exists(name); ++number)
        name = directory + QStringLiteral("%1 (%2).wav").arg(baseName).arg(number);
    return name;
}

// Copies every sample of the source into the file being written; false when a write fell short.
bool convert(TWave& source, TWave& target)
{
    for (;;) {
        const int count = source.ReadSamples(WaveBufferSamples);
        if (count <= 0) return true;
        std::copy_n(source.samples(), count, target.samples());
        target.setSampleCount(count);
        // The check expects two bytes per 16-bit sample: 4000 samples must give 8000 written.
        if (target.WriteSamples() != 2 * count) return false;
    }
}

} // namespace

AnsageImport ImportGreeting(const QString& source, const QString& directory)
{
    const QString dir = AddBackslash(directory);
    const QFileInfo sourceInfo(source);
    try {
        TWave input(source, TWave::ReadFileOrResource);
        if (!input.IsOpen() || !sourceInfo.isFile()) return {QString(), QStringLiteral("%1 nicht gefunden").arg(source)};
        // Such a file is used where it lies, so nothing is copied onto itself.
        if (inLineFormat(input) && QDir(sourceInfo.absolutePath()) == QDir(dir))
            return {sourceInfo.absoluteFilePath(), QString()};

        ForceDirectories(dir);
        QTemporaryFile temporary(dir + QStringLiteral("import-XXXXXX.wav"));
        if (!temporary.open()) return {QString(), QStringLiteral("%1 kann nicht angelegt werden").arg(dir)};
        // Closed so that TWave can open the path by name; the QTemporaryFile object still removes
        // the file when it ends, unless auto-remove is turned off.
        temporary.close();
        bool written = false;
        {
            // The inner scope ends the output wave before the rename, so the file is closed when
            // it is moved.
            TWave output(temporary.fileName(), TWave::WriteFile);
            written = convert(input, output);
        }
        const QString target = freeName(dir, sourceInfo.completeBaseName());
        if (!written || !QFile::rename(temporary.fileName(), target))
            return {QString(), QStringLiteral("%1 kann nicht geschrieben werden").arg(target)};
        // The file now lives under the target name; turning auto-remove off keeps the temporary
        // object from deleting anything when it ends.
        temporary.setAutoRemove(false);
        return {target, QString()};
    } catch (const EWaveError& e) {
        return {QString(), e.text()};
    }
}
