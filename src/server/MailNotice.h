#pragma once
// The e-mail notice of a retained message. The main thread carries every call's audio, so the notice
// is composed and sent on a worker thread of its own and never holds the caller up; a failure is
// written to the error log as one line and is otherwise silent.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TNachricht;

class TMailNotifier : public QObject {
    Q_OBJECT
public:
    // The mail settings and error log of the installation. The settings file is made readable by its
    // owner only when it is not (one log line).
    explicit TMailNotifier(QObject* parent = nullptr);
    TMailNotifier(const QString& settingsFile, const QString& errorLog, QObject* parent = nullptr);
    // A notice being sent is cut short; notices still waiting are dropped, each with its log line.
    ~TMailNotifier() override;

    // Returns at once. Only a recorded message is notified: false when its recording does not exist,
    // true when the notice was handed to the worker (the outcome arrives as NoticeDone).
    bool SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach);

signals:
    // In the thread that owns the notifier, once per queued notice that was sent or failed.
    void NoticeDone(bool sent);

private:
    // What the worker needs of the message, copied on the calling thread.
    struct Notice {
        QString mailTo;
        QString anrufer, nummer, leitung, msn;
        QString wavFile;
        bool attach = false;
    };

    void run();
    bool deliver(const Notice& notice);
    void logFailure(const Notice& notice, const QString& reason) const;

    const QString m_settingsFile;
    const QString m_errorLog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Notice> m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_plainLoginWarned{false}; // an unencrypted login is logged once
    std::thread m_worker;
};
