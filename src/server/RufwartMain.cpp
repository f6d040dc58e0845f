// The program Rufwart: one instance per user, the server object, and the tray when there is a display.
#include "config/ABConsts.h"
#include "config/ProgramOptions.h"
#include "options/frmOptionen.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Termination.h"
#include "server/Main.h"
#include "server/RufwartTray.h"
#include "server/frmConnection.h"
#include "server/WidgetDialogs.h"
#include "server/email32.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// A person can answer a box only on a real display.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString lockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QStringLiteral("/") + ABConsts::ServerName + QStringLiteral(".lock");
}

void say(const QString& text)
{
    std::fprintf(stderr, "Rufwart: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Runs network work beside the main thread, which carries the calls' audio, and keeps the event
// loop turning until it is done.
bool aside(const std::function<bool()>& work)
{
    bool result = false;
    QEventLoop loop;
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

// "&Eigenschaften" without the configuration program: the options dialog, its mail address checked
// against the configured mail server.
void showOptions()
{
    auto mail = std::make_shared<TEmail>(TMailSettings::Load(ABConsts::InstallDir() + MailSettingsFile));
    const MailCheck check{
        [mail] { return aside([mail] { return mail->Logon() == SUCCESS_SUCCESS; }); },
        [mail](const QString& address, QString* resolved) {
            QString found;
            const bool known = aside([&] {
                found = mail->ResolveName(address);
                return !found.isEmpty();
            });
            *resolved = found;
            return known;
        },
        [mail] { aside([mail] {
                     mail->Logoff();
                     return true;
                 }); }};
    ExecuteOptionen(nullptr, check);
}

} // namespace

int main(int argc, char* argv[])
{
    if (const auto done = ProgramOptions::handleEarly(
            argc, argv, ABConsts::ServerName,
            QStringLiteral("Rufwart, der Anrufbeantworter: nimmt Anrufe auf der ISDN-Leitung an (CAPI 2.0).\n"
                           "Ohne Anzeige (DISPLAY leer) läuft er ohne Symbol; was er fragen würde, schreibt er\n"
                           "in sein Fehlerprotokoll und nimmt die sichere Antwort.")))
        return *done;
    Clock::readTimeZoneOnce();
    const bool display = hasDisplay();
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<Dialogs> dialogs;
    if (display) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        InstallQtTranslations(*app);
        dialogs = std::make_unique<WidgetDialogs>();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
        dialogs = std::make_unique<HeadlessDialogs>();
    }
    if (const auto rejected = ProgramOptions::rejectRest(QCoreApplication::arguments())) return *rejected;
    Dialogs::setInstance(dialogs.get());

    // The named mutex: a second server says so and ends before it creates anything.
    QLockFile instance(lockPath());
    instance.setStaleLockTime(0);
    if (!instance.tryLock(0)) {
        Dialogs::instance().error(QStringLiteral("Rufwart läuft bereits"), {Dialogs::Button::Cancel});
        return 1;
    }
    if (!display)
        say(QStringLiteral("ohne Anzeige gestartet: kein Symbol, Fragen bleiben unbeantwortet (Installation %1)")
                .arg(ABConsts::InstallDir()));

    int result = 0;
    {
        TfrmRufwart server;
        std::unique_ptr<TRufwartTray> tray;
        QObject::connect(&server, &TfrmRufwart::quitRequested, app.get(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        Termination::watch(&server, [&server] { server.popupBeendenClick(); });
        if (display) {
            server.ShowOptions = showOptions;
            tray = std::make_unique<TRufwartTray>(server);
            AttachConnectionWindows(server);
        } else {
            // Without a tray the state changes go to the standard error output.
            QObject::connect(&server, &TfrmRufwart::trayChanged, &server, [&server] {
                static QString last;
                const QString line = server.TrayToolTip() + QStringLiteral("  [") + server.TrayIcon() +
                                     QStringLiteral("]");
                if (line != last) say(last = line);
            });
        }
        if (server.Start()) {
            if (!display) say(server.Ein() ? QStringLiteral("eingeschaltet, %1 Leitung(en)").arg(server.Connections().size())
                                           : QStringLiteral("ausgeschaltet"));
            result = QCoreApplication::exec();
        }
        tray.reset();
    }
    Dialogs::setInstance(nullptr);
    instance.unlock();
    if (!display) say(QStringLiteral("beendet"));
    return result;
}
