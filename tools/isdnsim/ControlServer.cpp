/*
 * Accepts connections on a local socket and turns each text line a client sends into one simulator
 * command, answering every non-blank line with exactly one reply line. listen opens the socket,
 * and acceptControl wires each new client so that its complete lines go through command. Each
 * command runs inside server_.atOneInstant. command splits the line into a verb and key=value
 * words, calls the matching simulator method and returns "ok ..." or "error <text>"; quit also
 * emits quitRequested.
 */
#include "ControlServer.h"

#include "Scenario.h"

#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>

namespace isdnsim {

bool ControlServer::listen(const QString& path, QString* error)
{
    connect(&control_, &QLocalServer::newConnection, this, &ControlServer::acceptControl);
    // Removes any leftover socket of the same name first, so a socket file left by an ended
    // process does not make listen fail.
    QLocalServer::removeServer(path);
    // UserAccessOption limits connections to the current user.
    control_.setSocketOptions(QLocalServer::UserAccessOption);
    if (control_.listen(path)) return true;
    if (error) *error = control_.errorString();
    return false;
}

void ControlServer::acceptControl()
{
    // Drains every pending connection; each socket gets its own line handler and deletes itself
    // once it disconnects.
    while (QLocalSocket* socket = control_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // An unfinished line stays buffered in the socket until its newline arrives; blank
            // lines get no reply.
            while (socket->canReadLine()) {
                const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                if (line.isEmpty()) continue;
                QString reply;
                server_.atOneInstant([&] { reply = command(line); });
                socket->write(reply.toUtf8() + '\n');
                socket->flush();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

QString ControlServer::command(const QString& line)
{
    // Example: "hangup call=3 reason=0x10" gives verb "hangup" and rest "call=3 reason=0x10", so
    // args maps call to 3 and reason to 0x10. A word without '=' maps to an empty value.
    const QString verb = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    const QString rest = line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
    QMap<QString, QString> args;
    for (const QString& word : rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        args.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
    QString error;
    if (verb == QLatin1String("call")) {
        // The call verb reparses rest on its own; relative audio paths resolve against the
        // simulator's working directory.
        const auto plan = parseCallLine(rest, QDir::currentPath(), &error);
        if (plan) {
            const int number = server_.simulator().placeCall(*plan, &error);
            if (number > 0) return QStringLiteral("ok call=%1").arg(number);
        }
    } else if (verb == QLatin1String("hangup")) {
        std::optional<quint16> reason;
        bool ok = true;
        // Base 0 accepts decimal or 0x-prefixed hex; the result is narrowed to 16 bits.
        if (args.contains(QStringLiteral("reason"))) reason = static_cast<quint16>(args.value("reason").toUInt(&ok, 0));
        if (ok && server_.simulator().hangup(args.value(QStringLiteral("call")).toInt(), reason, &error))
            return QStringLiteral("ok");
        if (!ok) error = QStringLiteral("bad reason");
    } else if (verb == QLatin1String("keys")) {
        if (server_.simulator().pressKeys(args.value(QStringLiteral("call")).toInt(), args.value(QStringLiteral("digits")),
                                  &error))
            return QStringLiteral("ok");
    } else if (verb == QLatin1String("status")) {
        return QStringLiteral("ok ") + server_.simulator().status();
    } else if (verb == QLatin1String("quit")) {
        emit quitRequested();
        return QStringLiteral("ok");
    } else {
        error = QStringLiteral("unknown command \"%1\"").arg(verb);
    }
    return QStringLiteral("error ") + error;
}

} // namespace isdnsim
