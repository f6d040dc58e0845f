// isdnsim: a simulated ISDN controller and network that libcapi20 reaches over TCP. See README.md.
#include "ApplIdRange.h"
#include "ControlServer.h"
#include "Scenario.h"
#include "SimServer.h"
#include "Transcript.h"
#include "Wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>
#include <csignal>
#include <cstdio>

using namespace isdnsim;
using namespace capictl;

namespace {

// A primary rate line has 30 B channels; load tests may ask for more. PLCIs number calls up to 255.
constexpr int maxChannels = 200;

// Prints the message with the program's prefix to standard error and returns 2, so setup and usage
// errors exit with 2, apart from the 1 that sendCommand returns for a reply that is not "ok".
int fail(const QString& text)
{
    std::fprintf(stderr, "isdnsim: %s\n", qPrintable(text));
    return 2;
}

// Client mode: sends one command to a running simulator's control socket and prints the reply.
int sendCommand(const QString& path, const QString& line)
{
    // Client mode needs no event loop: the blocking waits drive the socket, with 5 s to connect.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000)) return fail(QStringLiteral("cannot reach %1: %2").arg(path, socket.errorString()));
    socket.write(line.toUtf8() + '\n');
    socket.flush();
    // Keeps waiting until one full line has arrived; each wait allows 10 s, so a reply that
    // arrives in pieces without a newline keeps the loop going.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(10000)) return fail(QStringLiteral("no reply from %1").arg(path));
    const QString reply = QString::fromUtf8(socket.readLine()).trimmed();
    std::printf("%s\n", qPrintable(reply));
    // The exit status tells the caller the outcome: 0 for a reply starting with "ok", 1 for any
    // other reply, 2 when the simulator cannot be reached.
    return reply.startsWith(QLatin1String("ok")) ? 0 : 1;
}

// Base 0 lets the text pick the base: "0x19" reads as 25, "031" as octal 25, "25" as decimal. An
// absent option yields the fallback, and bad text yields nullopt so the caller can tell it apart
// from absence.
std::optional<quint32> hexOption(const QCommandLineParser& parser, const QString& name, quint32 fallback)
{
    if (!parser.isSet(name)) return fallback;
    bool ok = false;
    const quint32 value = parser.value(name).toUInt(&ok, 0);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // With SIGPIPE ignored, writing to a socket whose peer has closed reports an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated ISDN controller for libcapi20 (~/.capi20rc: \"REMOTE fritzbox 127.0.0.1 <port>\").\n"
        "It offers the calls of a scenario file and of control commands to every listening application,\n"
        "carries B-channel audio at line pace and writes a transcript of every CAPI message."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0: any free one)."), QStringLiteral("port"), QStringLiteral("2662")},
        {QStringLiteral("speed"), QStringLiteral("Line time runs this many times faster than real time."), QStringLiteral("factor"), QStringLiteral("1")},
        {QStringLiteral("scenario"), QStringLiteral("Calls to offer, one \"call ...\" line each."), QStringLiteral("file")},
        {QStringLiteral("transcript"), QStringLiteral("Transcript file (\"-\": standard output)."), QStringLiteral("file"), QStringLiteral("-")},
        {QStringLiteral("out"), QStringLiteral("Folder for call-N.wav, the audio each application sent."), QStringLiteral("dir")},
        {QStringLiteral("control"), QStringLiteral("Local control socket for commands."), QStringLiteral("path")},
        {QStringLiteral("send"), QStringLiteral("Send one command to the simulator at --control and print its reply."), QStringLiteral("command")},
        {QStringLiteral("appl"), QStringLiteral("Application ids: \"auto\" (a free slot of 16) or FIRST-LAST."), QStringLiteral("range"), QStringLiteral("auto")},
        {QStringLiteral("duration"), QStringLiteral("Quit after this much line time (ms, or with s)."), QStringLiteral("time")},
        {QStringLiteral("lockstep"), QStringLiteral("Line time stands still while an application has an indication unanswered.")},
        {QStringLiteral("controllers"), QStringLiteral("Number of controllers (calls arrive on controller 1)."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("channels"), QStringLiteral("B channels of each controller."), QStringLiteral("n"), QStringLiteral("2")},
        {QStringLiteral("options"), QStringLiteral("Global options of the profile (0x19: DTMF, supplementary services)."), QStringLiteral("mask")},
        {QStringLiteral("services"), QStringLiteral("Supported supplementary services (0x3: hold/retrieve, terminal portability)."), QStringLiteral("mask")},
        {QStringLiteral("b1"), QStringLiteral("B1 protocol mask."), QStringLiteral("mask")},
        {QStringLiteral("b2"), QStringLiteral("B2 protocol mask."), QStringLiteral("mask")},
        {QStringLiteral("b3"), QStringLiteral("B3 protocol mask."), QStringLiteral("mask")},
    });
    // Handles --help and unknown options here, exiting before any of the checks below.
    parser.process(app);

    // --send is handled before any simulator option is checked, so client mode needs only
    // --control and the command.
    if (parser.isSet(QStringLiteral("send"))) {
        if (!parser.isSet(QStringLiteral("control"))) return fail(QStringLiteral("--send needs --control"));
        return sendCommand(parser.value(QStringLiteral("control")), parser.value(QStringLiteral("send")));
    }

    SimulatorConfig config;
    Profile& profile = config.profile;
    bool ok = true;
    // Port 0 is allowed and lets listen pick a free port; the upper check also keeps the later
    // cast to quint16 lossless.
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port > 65534) return fail(QStringLiteral("--port must be 0..65534"));
    const double speed = parser.value(QStringLiteral("speed")).toDouble(&ok);
    if (!ok || speed < 0.01 || speed > 1000) return fail(QStringLiteral("--speed must be 0.01..1000"));
    // Controllers must be 1..127 and channels 1..maxChannels; any text that is not a number fails
    // too.
    profile.controllers = parser.value(QStringLiteral("controllers")).toInt(&ok);
    if (!ok || profile.controllers < 1 || profile.controllers > 127) return fail(QStringLiteral("bad --controllers"));
    profile.bChannels = parser.value(QStringLiteral("channels")).toInt(&ok);
    if (!ok || profile.bChannels < 1 || profile.bChannels > maxChannels) return fail(QStringLiteral("bad --channels"));
    // Each mask falls back to the value the Profile already holds, so an option left out keeps the
    // built-in default.
    const auto options = hexOption(parser, QStringLiteral("options"), profile.globalOptions);
    const auto services = hexOption(parser, QStringLiteral("services"), profile.supplementaryServices);
    const auto b1 = hexOption(parser, QStringLiteral("b1"), profile.b1Protocols);
    const auto b2 = hexOption(parser, QStringLiteral("b2"), profile.b2Protocols);
    const auto b3 = hexOption(parser, QStringLiteral("b3"), profile.b3Protocols);
    // The profile is changed only once all five masks have parsed, so one bad mask leaves it
    // untouched.
    if (!options || !services || !b1 || !b2 || !b3) return fail(QStringLiteral("masks are numbers, e.g. 0x19"));
    profile.globalOptions = *options;
    profile.supplementaryServices = *services;
    profile.b1Protocols = *b1;
    profile.b2Protocols = *b2;
    profile.b3Protocols = *b3;
    config.outputDir = parser.value(QStringLiteral("out"));
    // Stays empty without --duration, and then the simulator runs until a control command ends it.
    std::optional<qint64> duration;
    if (parser.isSet(QStringLiteral("duration"))) {
        duration = parseDuration(parser.value(QStringLiteral("duration")));
        if (!duration) return fail(QStringLiteral("bad --duration"));
    }
    // Stays default-constructed without --scenario; a read error is reported with the text the
    // reader put in error.
    ParseResult scenario;
    if (parser.isSet(QStringLiteral("scenario"))) {
        scenario = readScenarioFile(parser.value(QStringLiteral("scenario")));
        if (!scenario.error.isEmpty()) return fail(scenario.error);
    }

    QString error;
    ApplIdRange ids;
    // The application ids are claimed before any socket listens, so a clash fails early with the
    // reason in error.
    if (!ids.claim(parser.value(QStringLiteral("appl")), &error)) return fail(error);
    config.firstApplId = ids.first();
    config.lastApplId = ids.last();

    // The transcript must outlive the server, which writes to it; "-" sends it to standard output.
    Transcript transcript;
    if (!transcript.open(parser.value(QStringLiteral("transcript")))) return fail(QStringLiteral("cannot write the transcript"));
    SimServer server(config, speed, transcript);
    server.setLockstep(parser.isSet(QStringLiteral("lockstep")));
    // Listens only after lockstep is set; a failure leaves its reason in error.
    if (!server.listen(static_cast<quint16>(port), &error)) return fail(error);
    // The control server always exists, but it listens only when --control is given.
    ControlServer control(server);
    if (parser.isSet(QStringLiteral("control")) && !control.listen(parser.value(QStringLiteral("control")), &error))
        return fail(error);
    // singleShot with delay 0 defers quit to the next turn of the loop, so the code that emitted
    // quitRequested finishes before the loop stops.
    QObject::connect(&control, &ControlServer::quitRequested, &app, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });

    // READY is written after listen, so server.port() is the real port even when --port 0 let the
    // system choose it.
    transcript.write(server.nowUs(), Direction::Event, 0, QStringLiteral("READY"),
                     {field(QStringLiteral("port"), server.port()),
                      field(QStringLiteral("appl"), QStringLiteral("%1-%2").arg(ids.first()).arg(ids.last())),
                      field(QStringLiteral("speed"), QString::number(speed)),
                      field(QStringLiteral("lockstep"), parser.isSet(QStringLiteral("lockstep")) ? 1 : 0),
                      field(QStringLiteral("controllers"), profile.controllers),
                      field(QStringLiteral("channels"), profile.bChannels),
                      field(QStringLiteral("options"), hex32(profile.globalOptions)),
                      field(QStringLiteral("services"), hex32(profile.supplementaryServices))});
    // Each scenario call is placed with offset 0, and placeCall returning 0 means it failed, with
    // the reason in error.
    for (const CallPlan& plan : scenario.calls) {
        // A scenario's times count from the start of the line.
        if (server.simulator().placeCall(plan, &error, 0) == 0) return fail(error);
    }
    // The duration in milliseconds is scaled to the microseconds that nowUs uses: 5000 ms becomes
    // 5,000,000 µs.
    if (duration) server.schedule(*duration * 1000, [] { QCoreApplication::quit(); });
    return app.exec();
}
