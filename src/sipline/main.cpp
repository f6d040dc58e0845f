// Rufleitung: SIP accounts as CAPI 2.0 controllers over TCP on 127.0.0.1, the way a router offers
// its ISDN controllers, so that Rufwart and any other CAPI application answer calls of a SIP line.
#include "ApplIdRange.h"
#include "SimServer.h"
#include "SipAgent.h"
#include "SipLine.h"
#include "SipSettings.h"
#include "Transcript.h"
#include "platform/Termination.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

using namespace sipline;

namespace {

// Prints the message on standard error and returns 2, which main passes on as the exit status.
int fail(const QString& text)
{
    std::fprintf(stderr, "Rufleitung: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a socket the peer has closed would otherwise end the process; with the signal
    // ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rufleitung"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RUF_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Rufleitung stellt SIP-Konten als CAPI-2.0-Controller über TCP auf 127.0.0.1 bereit, so dass Rufwart\n"
        "Anrufe einer SIP-Leitung annimmt (~/.capi20rc: \"REMOTE fritzbox 127.0.0.1 <CapiPort>\").\n"
        "Einstellungen: %1").arg(defaultSettingsPath()));
    parser.addHelpOption();
    parser.addVersionOption();
    // Defaults to defaultSettingsPath, so --config is needed only for another file.
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Einstellungsdatei (INI)."),
                                          QStringLiteral("datei"), defaultSettingsPath());
    parser.addOption(configOption);
    parser.process(app);

    SettingsResult read = readSettingsFile(parser.value(configOption));
    for (const QString& warning : read.warnings) std::fprintf(stderr, "Rufleitung: %s\n", qPrintable(warning));
    // Warnings are printed even when reading failed; the error then follows and the program ends.
    if (!read.settings) return fail(read.error);
    const SipSettings settings = *read.settings;

    capictl::SimulatorConfig config;
    capictl::Profile& profile = config.profile;
    // One controller per account, with the channel counts pushed in account order, so controller i
    // gets the channels of [Konto i].
    profile.controllers = int(settings.accounts.size());
    for (const Account& account : settings.accounts) profile.controllerChannels.push_back(account.channels);
    profile.globalOptions = 0x09;      // internal controller, DTMF; no supplementary services
    profile.supplementaryServices = 0;
    profile.b1Protocols = 0x2;         // 64 kbit/s bit-transparent
    profile.b2Protocols = 0x2;         // transparent
    profile.b3Protocols = 0x1;         // transparent
    QString error;
    capictl::ApplIdRange ids;
    if (!ids.claim(QStringLiteral("auto"), &error)) return fail(error);
    config.firstApplId = ids.first();
    config.lastApplId = ids.last();

    // The message log is for finding faults: RUFLEITUNG_TRANSCRIPT names a file ("-" standard output).
    capictl::Transcript transcript;
    if (!transcript.open(qEnvironmentVariable("RUFLEITUNG_TRANSCRIPT")))
        return fail(QStringLiteral("das Protokoll ist nicht schreibbar"));
    capictl::SimServer server(config, 1.0, transcript);
    if (!server.listen(settings.capiPort, &error)) return fail(QStringLiteral("CAPI-Port: %1").arg(error));

    // Line and agent each need the other: the agent is built with the line as its listener, and
    // the line learns the agent only afterwards.
    SipLine line(server);
    SipAgent agent(settings, line);
    line.setSipSide(&agent);
    if (!agent.start(&error)) return fail(error);

    bool ending = false;
    // The ending flag makes any further termination request do nothing. quit is posted with a zero
    // timer, so it takes effect once the event loop runs again after this handler.
    Termination::watch(&app, [&] {
        if (ending) return;
        ending = true;
        line.clearAll();
        agent.stop(); // BYE and un-REGISTER go out before the end
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });

    // A separate transcript on standard output announces the CAPI port, the application id range
    // and the controller count once the server listens and the agent has started.
    capictl::Transcript ready;
    ready.open(QStringLiteral("-"));
    ready.write(server.nowUs(), capictl::Direction::Event, 0, QStringLiteral("READY"),
                {capictl::field(QStringLiteral("port"), server.port()),
                 capictl::field(QStringLiteral("appl"), QStringLiteral("%1-%2").arg(ids.first()).arg(ids.last())),
                 capictl::field(QStringLiteral("controllers"), profile.controllers)});
    const int status = app.exec();
    // Cut first because the agent, declared after the line, is destroyed before it, and the line
    // must not be left pointing at it.
    line.setSipSide(nullptr);
    agent.stop();
    return status;
}
