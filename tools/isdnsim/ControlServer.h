#pragma once
// The simulator's local control socket: one command per line ("call ...", "hangup ...", "keys ...",
// "status", "quit"), one reply line each.
#include "SimServer.h"

#include <QLocalServer>
#include <QObject>

namespace isdnsim {

class ControlServer : public QObject {
    Q_OBJECT
public:
    explicit ControlServer(capictl::SimServer& server) : server_(server) {}

    bool listen(const QString& path, QString* error);
    // Runs one control command; returns the reply.
    QString command(const QString& line);

signals:
    void quitRequested();

private:
    void acceptControl();

    capictl::SimServer& server_;
    QLocalServer control_;
};

} // namespace isdnsim
