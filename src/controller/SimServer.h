#pragma once
// The simulator on a real network and clock: a TCP server on 127.0.0.1 for the library and Qt timers
// that run the simulator's tasks at line time (wall time multiplied by the speed factor).
#include "Simulator.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>

namespace capictl {

class SimServer : public QObject, public SimulatorHost {
    Q_OBJECT
public:
    SimServer(SimulatorConfig config, double speed, Transcript& transcript);
    ~SimServer() override;

    // Line time stands still while an application has an indication unanswered, so a slow client
    // (a test on a busy machine) sees the same line as a fast one.
    void setLockstep(bool on) { lockstep_ = on; }

    // Listens on 127.0.0.1:port (0 picks a free port).
    bool listen(quint16 port, QString* error);
    quint16 port() const { return tcp_.serverPort(); }
    Simulator& simulator() { return *simulator_; }
    // Runs work at the line time of its arrival, after what was due before it.
    void atOneInstant(const std::function<void()>& work);

    qint64 nowUs() override;
    quint64 schedule(qint64 atUs, std::function<void()> task) override;
    void cancel(quint64 id) override;
    void send(int connection, const QByteArray& bytes) override;
    void close(int connection) override;

private:
    void acceptConnection();
    void runDueTasks();
    void runTasksUntil(qint64 limitUs); // the tasks due by then, in order
    void rearm();
    qint64 wallLineUs() const; // wall time since the start, in line microseconds
    // With lockstep: holds the line at atUs while an application owes a response, resumes it after.
    void followApplications(qint64 atUs);

    double speed_;
    Transcript& transcript_;
    QTcpServer tcp_;
    QElapsedTimer clock_;
    QTimer timer_;
    std::map<std::pair<qint64, quint64>, std::function<void()>> tasks_; // by due time, then order
    std::map<quint64, qint64> due_;
    quint64 nextTask_ = 1;
    std::optional<qint64> running_; // due time of the task being run
    bool lockstep_ = false;
    qint64 startUs_ = 0;             // line time when the wall clock started, moved on by holds
    std::optional<qint64> heldAtUs_; // the line time that stands still
    QHash<int, QTcpSocket*> sockets_;
    int nextConnection_ = 1;
    std::unique_ptr<Simulator> simulator_;
};

} // namespace capictl
