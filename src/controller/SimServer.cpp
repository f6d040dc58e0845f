#include "SimServer.h"

#include <QTcpSocket>
#include <cmath>

namespace capictl {

SimServer::SimServer(SimulatorConfig config, double speed, Transcript& transcript)
    : speed_(speed), transcript_(transcript)
{
    clock_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SimServer::runDueTasks);
    connect(&tcp_, &QTcpServer::newConnection, this, &SimServer::acceptConnection);
    simulator_ = std::make_unique<Simulator>(*this, transcript_, std::move(config));
}

SimServer::~SimServer()
{
    for (QTcpSocket* socket : std::as_const(sockets_)) socket->disconnect(this);
    simulator_.reset();
}

bool SimServer::listen(quint16 port, QString* error)
{
    if (tcp_.listen(QHostAddress::LocalHost, port)) return true;
    if (error) *error = tcp_.errorString();
    return false;
}

qint64 SimServer::nowUs()
{
    if (running_) return *running_;
    return heldAtUs_ ? *heldAtUs_ : startUs_ + wallLineUs();
}

qint64 SimServer::wallLineUs() const
{
    return static_cast<qint64>(std::llround(clock_.nsecsElapsed() / 1000.0 * speed_));
}

void SimServer::followApplications(qint64 atUs)
{
    if (!lockstep_) return;
    const bool awaited = simulator_->awaitingResponses();
    if (awaited && !heldAtUs_) {
        heldAtUs_ = atUs;
    } else if (!awaited && heldAtUs_) {
        // The line goes on from where it stood, not from where the wall clock got meanwhile.
        startUs_ = *heldAtUs_ - wallLineUs();
        heldAtUs_.reset();
    }
}

quint64 SimServer::schedule(qint64 atUs, std::function<void()> task)
{
    const quint64 id = nextTask_++;
    tasks_.emplace(std::make_pair(atUs, id), std::move(task));
    due_[id] = atUs;
    rearm();
    return id;
}

void SimServer::cancel(quint64 id)
{
    const auto it = due_.find(id);
    if (it == due_.end()) return;
    tasks_.erase({it->second, id});
    due_.erase(it);
}

void SimServer::rearm()
{
    if (running_) return; // runDueTasks rearms when it is done
    if (tasks_.empty()) {
        timer_.stop();
        return;
    }
    const qint64 dueUs = tasks_.begin()->first.first;
    if (heldAtUs_ && dueUs > *heldAtUs_) {
        timer_.stop(); // the line waits for an application's response
        return;
    }
    const qint64 lineUs = dueUs - nowUs();
    const qint64 wallMs = lineUs <= 0 ? 0 : static_cast<qint64>(std::ceil(lineUs / speed_ / 1000.0));
    timer_.start(static_cast<int>(std::min<qint64>(wallMs, 60000)));
}

void SimServer::runDueTasks()
{
    runTasksUntil(nowUs());
    rearm();
}

void SimServer::runTasksUntil(qint64 limitUs)
{
    // Tasks keep their own due time as "now", so the transcript shows the line schedule exactly even
    // when the event loop was late.
    for (;;) {
        if (tasks_.empty()) break;
        const auto first = tasks_.begin();
        const auto [dueUs, id] = first->first;
        if (dueUs > heldAtUs_.value_or(limitUs)) break;
        std::function<void()> task = std::move(first->second);
        tasks_.erase(first);
        due_.erase(id);
        running_ = dueUs;
        task();
        running_.reset();
        followApplications(dueUs);
    }
}

void SimServer::acceptConnection()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        const int connection = nextConnection_++;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sockets_.insert(connection, socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] {
            atOneInstant([&] { simulator_->dataReceived(connection, socket->readAll()); });
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
            atOneInstant([&] {
                // Bytes that arrived with the close still count.
                if (socket->bytesAvailable() > 0) simulator_->dataReceived(connection, socket->readAll());
                sockets_.remove(connection);
                simulator_->connectionClosed(connection);
            });
            socket->deleteLater();
        }, Qt::QueuedConnection); // never inside the simulator's own send or close
        atOneInstant([&] { simulator_->connectionOpened(connection); });
    }
}

void SimServer::atOneInstant(const std::function<void()>& work)
{
    if (running_) { // inside a task: its instant
        work();
        return;
    }
    // What the line had scheduled before this moment happens first: a block that has had its air time
    // is confirmed, a due caller block sent, before an arriving message is looked at. Everything the
    // event causes then happens at the line time of its arrival.
    const qint64 limitUs = nowUs();
    runTasksUntil(limitUs);
    const qint64 arrivalUs = heldAtUs_.value_or(limitUs); // where a task just held the line
    running_ = arrivalUs;
    work();
    running_.reset();
    followApplications(arrivalUs);
    rearm();
}

void SimServer::send(int connection, const QByteArray& bytes)
{
    QTcpSocket* socket = sockets_.value(connection);
    if (!socket) return;
    // One write per frame, pushed out at once: the library reads the 3-byte header with one recv.
    socket->write(bytes);
    socket->flush();
}

void SimServer::close(int connection)
{
    if (QTcpSocket* socket = sockets_.value(connection)) socket->disconnectFromHost();
}

} // namespace capictl
