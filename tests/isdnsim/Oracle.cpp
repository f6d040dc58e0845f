/*
 * Produces the references the tests compare the simulator against, each made outside it.
 * randomCodes draws seeded G.711 codes; decode, readWave and writeWave shell out to sox through
 * files in a fresh temporary directory; detectKeys runs a spandsp DTMF receiver. The sox helpers
 * share one raw 16-bit 8 kHz mono format, so samplesOf can turn any sox output back into samples.
 * A sox failure comes back as an empty vector or false.
 */
#include "Oracle.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <spandsp.h>

namespace oracle {

namespace {

bool sox(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("sox"), arguments);
    // False on a 30 s timeout, a crash or a nonzero exit.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::vector<int16_t> samplesOf(const QByteArray& raw)
{
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<quint8>(raw[2 * i]) | (static_cast<quint8>(raw[2 * i + 1]) << 8));
    return samples;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QStringList rawPcm{"-t", "raw", "-e", "signed-integer", "-b", "16", "-r", "8000", "-c", "1"};

} // namespace

QByteArray randomCodes(capictl::Law law, int count, quint32 seed)
{
    // The same seed gives the same codes, so a test can rebuild its expected stream.
    QRandomGenerator random(seed);
    QByteArray codes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        quint8 code = static_cast<quint8>(random.bounded(256));
        if (law == capictl::Law::ULaw && code == 0x7F) code = 0xFF;
        codes[i] = static_cast<char>(code);
    }
    return codes;
}

std::vector<int16_t> decode(capictl::Law law, const QByteArray& codes)
{
    QTemporaryDir dir;
    QFile in(dir.filePath("in.raw"));
    // A failed write returns empty samples, just like a sox failure.
    if (!in.open(QIODevice::WriteOnly) || in.write(codes) != codes.size()) return {};
    in.close();
    // -D turns off sox dithering so the decoded samples are exact.
    QStringList arguments{"-D", "-t", "raw", "-e", law == capictl::Law::ALaw ? "a-law" : "u-law", "-b", "8",
                          "-r", "8000", "-c", "1"};
    if (law == capictl::Law::ALaw) arguments << "-X";
    arguments << dir.filePath("in.raw") << rawPcm << dir.filePath("out.raw");
    if (!sox(arguments)) return {};
    std::vector<int16_t> samples = samplesOf(readAll(dir.filePath("out.raw")));
    if (law == capictl::Law::ALaw)
        for (int16_t& sample : samples) sample = static_cast<int16_t>(-sample);
    return samples;
}

std::vector<int16_t> readWave(const QString& path)
{
    QTemporaryDir dir;
    QStringList arguments{"-D", path};
    arguments << rawPcm << dir.filePath("out.raw");
    if (!sox(arguments)) return {};
    return samplesOf(readAll(dir.filePath("out.raw")));
}

bool writeWave(const QString& path, const std::vector<int16_t>& samples)
{
    QTemporaryDir dir;
    QFile raw(dir.filePath("in.raw"));
    if (!raw.open(QIODevice::WriteOnly)) return false;
    raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * 2));
    raw.close();
    QStringList arguments{"-D"};
    // The samples go in as the shared raw format and come out as 16-bit audio at path.
    arguments << rawPcm << dir.filePath("in.raw") << "-b" << "16" << path;
    return sox(arguments);
}

QString detectKeys(const std::vector<int16_t>& samples)
{
    QString keys;
    auto collect = [](void* user, const char* digits, int count) {
        static_cast<QString*>(user)->append(QString::fromLatin1(digits, count));
    };
    // The callback appends each batch of detected keys to keys through the user pointer.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, collect, &keys);
    dtmf_rx(rx, samples.data(), static_cast<int>(samples.size()));
    dtmf_rx_free(rx);
    return keys;
}

} // namespace oracle
