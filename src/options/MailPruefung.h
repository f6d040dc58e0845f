#pragma once
// Checks mail addresses for the options dialog one at a time, beside the main thread: logging on may
// wait for the mail server's whole time limit, and the main thread carries the calls' audio.
#include "options/OptionenSeiten.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <QList>

class TMailPruefung : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(MailCheck::Result result, const QString& resolved)>;

    explicit TMailPruefung(MailCheck check, QObject* parent = nullptr);
    // A check still running is told to end; its answer goes nowhere.
    ~TMailPruefung() override;

    bool available() const { return bool(m_check.check); }
    bool running() const { return m_running; }
    // Starts checking the address; done runs in this object's thread with the answer. While a check
    // runs, this one waits its turn behind those asked before it.
    void start(const QString& address, Done done);

signals:
    void runningChanged(bool running);

private:
    void launch(const QString& address, Done done);

    MailCheck m_check;
    std::shared_ptr<std::atomic<bool>> m_abort;
    bool m_running = false;
    QList<std::pair<QString, Done>> m_waiting;
};
