#pragma once
// Starting the real programs as processes for end-to-end tests: without a display, as on a server
// machine or under a service manager, and ending them as the service manager does (SIGTERM).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ProgramProcess {

constexpr int safetyNet = 60000; // ms; a limit against a hanging test, not a measurement

// A WAVE file of a tone, 8 kHz mono 16-bit.
bool writeTone(const QString& path, int samples, double hertz);
// The test's environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM.
QProcessEnvironment headlessEnvironment();
bool startHeadless(QProcess& process, const QString& program, const QStringList& arguments = {});
// Reads standard error into seen until it contains text.
bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text);
// SIGTERM, then the exit code (-1 after a crash).
int terminate(QProcess& process);

} // namespace ProgramProcess
