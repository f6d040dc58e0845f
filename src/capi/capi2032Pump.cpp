// The message pump of the CAPI component: the worker thread, and how TCapi20 starts, stops and polls.
#include "capi/capi2032.h"

#include "platform/Dialogs.h"

#include <QSet>
#include <QTimer>

namespace {
constexpr int WaitSliceMs = 50;    // how soon the worker notices the terminate flag
constexpr int ErrorPauseMs = 1000; // a failing library is asked again only after this
constexpr int PollIdleMs = 1000;   // polling while the line is idle
constexpr int PollCallMs = 20;     // polling from an offered call until listening again
// How long a worker may take to notice the flag before the library's connection is cut under it.
constexpr unsigned long StopWaitMs = 5000;

// Main thread: a box whose text is still open on the screen is not shown a second time, whichever
// application's worker asks for it.
void showPumpError(const QString& text)
{
    static QSet<QString> open;
    if (open.contains(text)) return;
    open.insert(text);
    Dialogs::instance().error(text, {Dialogs::Button::OK});
    open.remove(text);
}
} // namespace

TCapiThread::TCapiThread(TCapi20* owner, std::shared_ptr<CapiInbox> inbox)
    : m_owner(owner), m_inbox(std::move(inbox))
{}

void TCapiThread::cancel()
{
    m_handover->cancelled = true;
    requestInterruption();
}

void TCapiThread::reportError(qint32 code, const QString& text)
{
    // A lasting failure is shown once, not once per retry; it is shown again only after the library
    // has worked in between.
    if (code == m_reported) return;
    m_reported = code;
    QMetaObject::invokeMethod(m_owner, [text] { showPumpError(text); }, Qt::QueuedConnection);
}

void TCapiThread::pause(int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !isInterruptionRequested(); waited += WaitSliceMs)
        msleep(WaitSliceMs);
}

void TCapiThread::run()
{
    setPriority(QThread::TimeCriticalPriority);
    if (!m_owner->IsRegistered()) return;
    while (true) {
        const int waited = m_owner->WaitForSignal(WaitSliceMs);
        if (isInterruptionRequested()) break;
        if (waited == CapiInfo::QueueEmpty) continue; // time-out: look at the flag again
        if (waited != 0) {
            reportError(waited, QStringLiteral("Capi-WaitForSignal-Fehler: ") + CapiErrorText(waited, true));
            pause(ErrorPauseMs);
            continue;
        }
        PCapiMsg msg = nullptr;
        const int fetched = m_owner->GetMessage(msg);
        if (fetched == CapiInfo::QueueEmpty) continue;
        if (fetched != 0) {
            if (isInterruptionRequested()) break; // the connection was cut to end this worker
            reportError(fetched, QStringLiteral("Capi-Get-Fehler: ") + CapiErrorText(fetched, true));
            // A lost connection delivers nothing more: wait for the release instead of spinning.
            if (m_owner->ConnectionLost()) {
                TCapi20* owner = m_owner;
                QMetaObject::invokeMethod(owner, [owner] { owner->reportConnectionLost(); }, Qt::QueuedConnection);
                while (!isInterruptionRequested()) msleep(WaitSliceMs);
                break;
            }
            pause(ErrorPauseMs);
            continue;
        }
        m_reported = 0;
        if (isInterruptionRequested()) break;
        // Hand the message to the main thread and fetch again only once it has been handled.
        const auto handover = m_handover;
        const auto inbox = m_inbox; // keeps msg valid should the owner register anew meanwhile
        TCapi20* owner = m_owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, handover, inbox, msg] {
                if (!handover->cancelled) owner->HandleMessage(msg);
                handover->done.release();
            },
            Qt::QueuedConnection);
        while (!handover->done.tryAcquire(1, WaitSliceMs))
            if (isInterruptionRequested()) return;
    }
}

TCapi20::TCapi20(QObject* parent) : TCapi20Temp(parent) {}

TCapi20::~TCapi20()
{
    stopPump();
}

bool TCapi20::Register()
{
    if (IsRegistered()) return true;
    const QString modus = MsgModus == TGetMessageModus::gmThread ? QStringLiteral("Capi-Modus: Thread")
                                                                 : QStringLiteral("Capi-Modus: Polling");
    if (!registerApplication(&modus)) return false;
    startPump();
    return true;
}

bool TCapi20::Release()
{
    if (!IsRegistered()) return TCapi20Temp::Release();
    // The worker is ended before the library closes the connection it may be waiting on.
    if (m_pollTimer) m_pollTimer->stop();
    endWorker();
    const bool released = releaseApplication();
    stopPump();
    return released;
}

void TCapi20::reportConnectionLost()
{
    if (m_lostReported || !ConnectionLost()) return;
    m_lostReported = true;
    if (OnConnectionLost) OnConnectionLost(this);
}

void TCapi20::startPump()
{
    renewInbox();
    m_lostReported = false;
    if (MsgModus == TGetMessageModus::gmThread) {
        m_thread = new TCapiThread(this, inbox());
        m_thread->start();
    } else {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(PollIdleMs);
        connect(m_pollTimer, &QTimer::timeout, this, &TCapi20::PollingStep);
        m_pollTimer->start();
    }
}

void TCapi20::endWorker()
{
    if (!m_thread) return;
    m_thread->cancel();
    // The worker looks at the flag at least every WaitSliceMs. Only a library call stuck on a
    // silent peer keeps it longer: cutting the connection returns that call. The worker is never
    // killed, which could leave the library's locks held for good.
    if (!m_thread->wait(StopWaitMs)) {
        abortLibraryCall();
        m_thread->wait();
    }
}

void TCapi20::stopPump()
{
    if (m_thread) {
        endWorker();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater(); // may be running its own handler right now
        m_pollTimer = nullptr;
    }
}

void TCapi20::PollingStep()
{
    if (!IsRegistered() || !m_pollTimer) return;
    m_pollTimer->stop();
    while (IsRegistered()) {
        const std::shared_ptr<CapiInbox> keep = inbox(); // a handler may release and register anew
        PCapiMsg msg = nullptr;
        const int result = GetMessage(msg);
        if (result == CapiInfo::QueueEmpty) break;
        if (result != 0) {
            // Shown once while the failure lasts.
            if (result != m_pollReported)
                showPumpError(QStringLiteral("Capi-Get-Fehler: ") + CapiErrorText(result, true));
            m_pollReported = result;
            break;
        }
        m_pollReported = 0;
        if (m_pollTimer && msg->Command == CapiCmd::CONNECT && msg->SubCommand == CapiCmd::IND)
            m_pollTimer->setInterval(PollCallMs);
        if (m_pollTimer && msg->Command == CapiCmd::LISTEN && msg->SubCommand == CapiCmd::CONF)
            m_pollTimer->setInterval(PollIdleMs);
        HandleMessage(msg);
    }
    // After a lost connection the queue stays silent; asking again would only repeat the error.
    if (IsRegistered() && m_pollTimer && !ConnectionLost()) m_pollTimer->start();
    if (IsRegistered() && ConnectionLost()) reportConnectionLost();
}

int TCapi20::PollingInterval() const
{
    return m_pollTimer ? m_pollTimer->interval() : -1;
}

bool TCapi20::PumpRunning() const
{
    return (m_thread && m_thread->isRunning()) || (m_pollTimer && m_pollTimer->isActive());
}
