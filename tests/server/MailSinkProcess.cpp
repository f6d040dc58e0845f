/*
 * Runs the SMTP sink script as a child process and reads what it stored. The constructor waits up
 * to 30 seconds for the line naming the port the sink listens on. The accessors read the numbered
 * message folders the script writes below the folder, and the destructor kills the child and waits
 * for it.
 */
#include "MailSinkProcess.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

MailSinkProcess::MailSinkProcess(const QString& folder, const QStringList& options) : m_folder(folder)
{
    // Debian's own interpreter: another python3 earlier on PATH may lack aiosmtpd.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{TestEnvironment::sourceDir() + "/tests/server/MailSink.py", folder} + options);
    QDeadlineTimer deadline(30000);
    // The loop ends at the deadline, when the child exits, or at the PORT line. In the first two
    // cases m_port stays 0.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        // When no whole line is buffered, it waits for more output, and a wait that fails or times
        // out goes back to the loop check.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime()))) continue;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT ")) {
            // The port is the number after "PORT ", and text that is no number gives 0.
            m_port = quint16(line.mid(5).toUInt());
            return;
        }
    }
}

MailSinkProcess::~MailSinkProcess()
{
    // Waiting after the kill keeps the child from outliving the object.
    m_process.kill();
    m_process.waitForFinished();
}

int MailSinkProcess::received() const
{
    // Messages are folders 1, 2, 3 and so on, and counting stops at the first missing number.
    int n = 0;
    while (QDir(m_folder + '/' + QString::number(n + 1)).exists()) ++n;
    return n;
}

QJsonObject MailSinkProcess::message(int n) const
{
    QFile file(QStringLiteral("%1/%2/envelope.json").arg(m_folder).arg(n));
    // An envelope that cannot be opened gives an empty object.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray MailSinkProcess::attachment(int n, int k) const
{
    QFile file(QStringLiteral("%1/%2/attachment-%3").arg(m_folder).arg(n).arg(k));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
