/*
 * Runs each mail address check on a thread of its own and queues requests that arrive meanwhile,
 * so one check runs at a time. Each answer reaches its done callback in this object's thread when
 * the worker thread ends, and the next queued request starts from there. A shared abort flag lets
 * the destructor tell a running check to stop.
 */
#include "options/MailPruefung.h"

#include <QThread>

TMailPruefung::TMailPruefung(MailCheck check, QObject* parent)
    : QObject(parent),
      m_check(std::move(check)),
      m_abort(std::make_shared<std::atomic<bool>>(false))
{
}

TMailPruefung::~TMailPruefung()
{
    // The worker holds its own share of the flag, so it stays valid after this object is gone.
    m_abort->store(true);
}

void TMailPruefung::start(const QString& address, Done done)
{
    // Without a check function the request is dropped and done never runs.
    if (!available()) return;
    if (m_running) {
        m_waiting.append({address, std::move(done)});
        return;
    }
    m_running = true;
    emit runningChanged(true);
    launch(address, std::move(done));
}

void TMailPruefung::launch(const QString& address, Done done)
{
    struct Outcome {
        MailCheck::Result result = MailCheck::Result::NoConnection;
        QString resolved;
    };
    auto outcome = std::make_shared<Outcome>();
    // The thread owns copies of all it uses, so it may outlive the dialog; it deletes itself.
    QThread* worker = QThread::create([check = m_check.check, address, outcome, abort = m_abort] {
        // The check gets the abort flag to watch; the result stays NoConnection unless the check
        // sets another.
        outcome->result = check(address, &outcome->resolved, *abort);
    });
    // The thread object deletes itself once its run has ended.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this object as the context, the connection ends when this object is destroyed, so done
    // is not called for a check still running then.
    connect(worker, &QThread::finished, this, [this, outcome, done = std::move(done)] {
        done(outcome->result, outcome->resolved);
        // The next check starts before running is cleared, so runningChanged(false) is not emitted
        // between queued checks.
        if (!m_waiting.isEmpty()) {
            auto [nextAddress, nextDone] = m_waiting.takeFirst();
            launch(nextAddress, std::move(nextDone));
            return;
        }
        m_running = false;
        emit runningChanged(false);
    });
    worker->start();
}
