/*
 * Wraps the external tools sox and espeak-ng as processes and supplies the raw 16-bit
 * little-endian conversion, file helpers, sine generation and law encoding the tests compare
 * against. run() reports failure as text, so every caller treats an empty string as success.
 * germanSpeech chains espeak-ng, then sox, then fromRaw16, passing data through files in the
 * caller's directory.
 */
#include "AudioOracles.h"

#include "audio/Alawwav.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace AudioOracles {

namespace {
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to 60 seconds; a program that cannot start or does not finish in time yields its
    // error string.
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not run: ") + process.errorString();
    // A crash or a nonzero exit code returns the command line followed by what the program wrote
    // to stderr.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + ' ' + arguments.join(' ') + ": " +
               QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

// The encoder is fixed at compile time, giving one instantiation per law.
template <quint8 (*encode)(qint16)>
std::vector<quint8> encoded(const std::vector<qint16>& samples)
{
    std::vector<quint8> codes(samples.size());
    std::transform(samples.begin(), samples.end(), codes.begin(), encode);
    return codes;
}
} // namespace

QString sox(const QStringList& arguments)
{
    return run(QStringLiteral("sox"), QStringList{QStringLiteral("-D")} + arguments);
}

std::vector<qint16> germanSpeech(const QString& text, const QString& workDir)
{
    const QString spoken = workDir + QStringLiteral("/speech.wav");
    const QString raw = workDir + QStringLiteral("/speech.raw");
    if (!run(QStringLiteral("espeak-ng"), {"-v", "de", "-w", spoken, text}).isEmpty()) return {};
    if (!sox({spoken, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw})
             .isEmpty())
        return {};
    return fromRaw16(readFile(raw));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::vector<qint16> fromRaw16(const QByteArray& bytes)
{
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    std::vector<qint16> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

QByteArray toRaw16(const std::vector<qint16>& samples)
{
    QByteArray bytes(qsizetype(samples.size() * 2), '\0');
    for (size_t i = 0; i < samples.size(); ++i) qToLittleEndian<qint16>(samples[i], bytes.data() + 2 * i);
    return bytes;
}

std::vector<qint16> sineSum(const std::vector<Tone>& tones, int count)
{
    std::vector<qint16> samples(count);
    for (int n = 0; n < count; ++n) {
        double sum = 0;
        for (const Tone& tone : tones)
            sum += tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency * n / 8000);
        // Rounding and then clamping keeps loud sums from wrapping: two 20000-step tones in phase
        // give 40000, stored as 32767.
        samples[n] = qint16(std::clamp(std::lround(sum), -32768L, 32767L));
    }
    return samples;
}

std::vector<quint8> encodeALaw(const std::vector<qint16>& samples)
{
    return encoded<LinearToALaw>(samples);
}

std::vector<quint8> encodeULaw(const std::vector<qint16>& samples)
{
    return encoded<LinearToULaw>(samples);
}

} // namespace AudioOracles
