#pragma once
// The peer program of the ipc tests, run as a child process.
#include <QProcess>
#include <QStringList>
#include <memory>
#include <ostream>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

class Peer {
public:
    // Starts the peer and waits for its "ready"; started() is false when it never said so.
    explicit Peer(const QStringList& arguments);
    ~Peer(); // kills it if it still runs
    bool started() const { return m_started; }
    qint64 processId() const { return m_process->processId(); }
    // Ends it at once, as a crash would: no clean-up of its own runs.
    void killHard();

private:
    std::unique_ptr<QProcess> m_process;
    bool m_started = false;
};

// Runs the peer to its end and returns its exit code (-1 when it could not run).
int runPeer(const QStringList& arguments);
// Why the peer cannot be run as user "nobody" here; empty when it can (then runPeerAsNobody works).
QString nobodyUnavailable();
int runPeerAsNobody(const QStringList& arguments);
