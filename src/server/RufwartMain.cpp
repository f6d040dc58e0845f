// The program Rufwart: one instance per user, the server object, and the tray when there is a display.
#include "config/ABConsts.h"
#include "config/ProgramOptions.h"
#include "options/frmOptionen.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileLock.h"
#include "platform/Termination.h"
#include "server/Main.h"
#include "server/RufwartTray.h"
#include "server/frmConnection.h"
#include "server/WidgetDialogs.h"
#include "server/email32.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A person can answer a box only on a real display.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The named mutex is a lock in the data directory: one server per user and installation, however
// the environment of each start differs (XDG_RUNTIME_DIR, a session or none).
QString lockPath()
{
    QDir().mkpath(ABConsts::InstallDir());
    return ABConsts::InstallDir() + ABConsts::ServerName + QStringLiteral(".lock");
}

void say(const QString& text)
{
    std::fprintf(stderr, "Rufwart: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// "&Eigenschaften" without the configuration program: the options dialog, its mail address checked
// against the configured mail server (beside the main thread, which carries the calls' audio).
void showOptions()
{
    const QString settings = ABConsts::InstallDir() + MailSettingsFile;
    const MailCheck check{[settings](const QString& address, QString* resolved, const std::atomic<bool>& abort) {
        switch (CheckMailAddress(settings, address, resolved, &abort)) {
        case SUCCESS_SUCCESS: return MailCheck::Result::Known;
        case MAPI_E_UNKNOWN_RECIPIENT: return MailCheck::Result::Unknown;
        default: return MailCheck::Result::NoConnection;
        }
    }};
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
    FileLock instance;
    instance.tryLock(lockPath(), FileLock::Mode::Exclusive, FileLock::Create::Private);
    if (instance.heldElsewhere()) {
        Dialogs::instance().error(QStringLiteral("Rufwart läuft bereits"), {Dialogs::Button::Cancel});
        return 1;
    }
    if (!instance.isLocked())
        say(QStringLiteral("Sperrdatei %1 nicht nutzbar (%2): ein zweiter Start würde nicht erkannt")
                .arg(lockPath(), QString::fromLocal8Bit(std::strerror(instance.error()))));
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
    if (!display) say(QStringLiteral("beendet"));
    return result;
}
