#include "ProgramProcess.h"

#include "support/WaitUntil.h"

#include <QDataStream>
#include <QFile>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>

namespace ProgramProcess {

bool writeTone(const QString& path, int samples, double hertz)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(samples) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (int i = 0; i < samples; ++i) out << qint16(std::lround(8000 * std::sin(2 * M_PI * hertz * i / 8000.0)));
    return out.status() == QDataStream::Ok;
}

QProcessEnvironment headlessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    return env;
}

bool startHeadless(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessEnvironment(headlessEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    return process.waitForStarted();
}

bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text)
{
    return waitUntil(
        [&] {
            seen += process.readAllStandardError();
            return seen.contains(text);
        },
        safetyNet);
}

int terminate(QProcess& process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(safetyNet));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace ProgramProcess
