/*
 * Helpers that start the programs with no display variables set, write test tones as WAVE files,
 * poll standard error for expected text and end a process, turning a crash into an exit code of
 * -1.
 */
#include "ProgramProcess.h"

#include "support/EndProcess.h"
#include "support/TestWave.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace ProgramProcess {

bool writeTone(const QString& path, int samples, double hertz)
{
    // A negative count is clamped to zero, which gives a tone with no samples.
    std::vector<qint16> tone(size_t(std::max(samples, 0)));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = qint16(std::lround(8000 * std::sin(2 * M_PI * hertz * double(i) / 8000.0)));
    return TestWave::writeWave(path, tone);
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
            // Output is appended on every poll, so text split across two reads is still found, and
            // the caller keeps all of it for later checks.
            seen += process.readAllStandardError();
            return seen.contains(text);
        },
        safetyNet);
}

int terminate(QProcess& process)
{
    EXPECT_TRUE(endProcess(process, safetyNet));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace ProgramProcess
