/*
 * Runs the program under test as a child process. start writes the test's INI into a fresh
 * temporary folder, filling in a free SIP port, and launches the program with --config. Standard
 * error goes to a file in that folder, and an environment variable names a transcript file beside
 * it. start then reads standard output until a READY line gives the CAPI port, which it writes to
 * ~/.capi20rc. errorOutput and waitForError reread the stderr file on each call, so they rely on
 * start having created the folder. The destructor calls terminate, so the process ends with the
 * object.
 */
#include "RufleitungProcess.h"

#include "support/EndProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

// Binding to port 0 lets the system choose a free port. The socket closes when it leaves scope, so
// the port is only known to be free at that moment.
quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

RufleitungProcess::~RufleitungProcess()
{
    terminate();
}

bool RufleitungProcess::start(const QString& ini, QString* error)
{
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/rufleitung-XXXXXX"));
    // Setting RUFLEITUNG_KEEP to a nonzero value keeps the folder with its INI, stderr and
    // transcript after the test.
    if (qEnvironmentVariableIntValue("RUFLEITUNG_KEEP") != 0) dir_->setAutoRemove(false);
    sipPort_ = freeUdpPort();
    const QString config = dir_->filePath(QStringLiteral("Rufleitung.ini"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the settings");
        return false;
    }
    // Works on a copy because QString::replace changes the string in place and ini is const. Every
    // "%SIP%" gets the same port.
    file.write(QString(ini).replace(QStringLiteral("%SIP%"), QString::number(sipPort_)).toUtf8());
    file.close();
    // The settings file is made readable and writable by the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(dir_->filePath(QStringLiteral("stderr.txt")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RUFLEITUNG_TRANSCRIPT"), dir_->filePath(QStringLiteral("transcript.txt")));
    process_->setProcessEnvironment(environment);
    process_->start(QStringLiteral(RUFLEITUNG_PROGRAM), {QStringLiteral("--config"), config});
    if (!process_->waitForStarted(10000)) {
        *error = process_->errorString();
        return false;
    }
    QByteArray out;
    // The pattern is matched against all output collected so far, so a READY line split across
    // reads is still found.
    static const QRegularExpression ready(QStringLiteral("READY port=(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    // Each pass waits at most 100 ms for output. The loop stops after 15 s, or sooner once the
    // process has exited.
    while (timer.elapsed() < 15000) {
        process_->waitForReadyRead(100);
        out += process_->readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            capiPort_ = static_cast<quint16>(match.captured(1).toUInt());
            QFile rc(QDir::homePath() + QStringLiteral("/.capi20rc"));
            // Truncate replaces whatever an earlier test wrote to the file.
            if (!rc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
            rc.write(QStringLiteral("REMOTE fritzbox 127.0.0.1 %1\nTRACELEVEL 0\n").arg(capiPort_).toLatin1());
            return true;
        }
        if (process_->state() == QProcess::NotRunning) break;
    }
    *error = QStringLiteral("Rufleitung did not get ready: ") + errorOutput();
    return false;
}

void RufleitungProcess::terminate()
{
    // Does nothing before start has created the process.
    if (process_) endProcess(*process_, 10000);
}

QString RufleitungProcess::errorOutput() const
{
    QFile file(dir_->filePath(QStringLiteral("stderr.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool RufleitungProcess::waitForError(const QString& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Rereads the whole stderr file every 20 ms. The timeout counts wall time, including the
    // reads.
    while (!errorOutput().contains(text)) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}
