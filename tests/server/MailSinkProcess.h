#pragma once
// The SMTP sink of the mail tests (MailSink.py beside this file) as a child process on a free port of
// 127.0.0.1, and what it received.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class MailSinkProcess {
public:
    // Starts the sink writing below folder; options as MailSink.py takes them (e.g. "--refuse-login").
    // port() is 0 when it did not come up.
    explicit MailSinkProcess(const QString& folder, const QStringList& options = {});
    ~MailSinkProcess();

    quint16 port() const { return m_port; }
    int received() const; // messages stored so far
    // The envelope.json of the n-th message (from 1), and the decoded bytes of its k-th attachment.
    QJsonObject message(int n) const;
    QByteArray attachment(int n, int k) const;

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
