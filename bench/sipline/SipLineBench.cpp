// Calls through a CAPI controller at line pace, each answered by a small application that sends a
// tone with seven blocks in flight (as the answering machine keeps its queue) and takes what the
// caller says. Through Rufleitung the callers are baresip instances dialling its SIP port on
// loopback; beside it, in the same run, isdnsim places the same calls itself. Counted: blocks from
// the line that arrive more than one block period behind line pace, confirmations of sent blocks
// that come more than one block period behind it, and the controller process's CPU time per
// call-second. Then each controller's capacity: the most calls it carries on one core with no late
// block. Also counted: how long the controller's threads and this process's were ready to run but
// had no core, for on a shared machine that, not the controller's own work, makes blocks late.
#include "IsdnSimFixture.h"
#include "audio/Alawwav.h"
#include "CapiClient.h"
#include "sipline/SipPeers.h"
#include "support/EndProcess.h"
#include "support/CallRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using CallRun::CoreSplit;
using CallRun::cpuSeconds;
using CallRun::runEventsUntil;

constexpr int Calls = 30;
constexpr int BlockBytes = 1024;  // what the answering machine sends per block: 128 ms
constexpr int Window = 7;         // blocks in flight
constexpr int CallSeconds = 8;    // each caller talks this long after the answer
constexpr int MaxCalls = 96;      // the bound of the capacity search
constexpr int MaxChannels = 30;   // the most B channels a Rufleitung account offers
constexpr int CallsPerPhone = 16; // calls one baresip instance places
const QString ApplRange = QStringLiteral("600-699");

qint64 nowNs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed();
}

struct Figures {
    int lateIn = 0;
    int blocksIn = 0;
    int lateConf = 0;
    int confs = 0;
    int answered = 0;
    double callSeconds = 0;
    double cpu = 0;
    double waited = 0;      // the controller's threads ready to run but without a core
    double answerWaited = 0; // the same for this process, whose clock judges lateness
    bool complete = false;
};

// One application takes every call (the controller's limit on applications does not then limit the
// calls): it answers, sends a tone with seven blocks in flight for as long as the call lasts, and
// takes what the caller says. Lateness is judged against line pace from each call's first block.
class Answerer {
public:
    Answerer(int calls, Figures& figures) : m_client(unsigned(calls), Window, 2048), m_figures(figures)
    {
        m_tone.resize(BlockBytes);
        for (int i = 0; i < BlockBytes; ++i)
            m_tone[i] = char(LinearToALaw(qint16(6000 * std::sin(2 * M_PI * 440 * i / 8000.0))));
        if (m_client.registerResult() == 0) m_client.listen();
    }
    bool listening()
    {
        if (!m_listening && m_client.registerResult() == 0)
            m_listening = m_client.expect(CAPI_LISTEN, CAPI_CONF, 100).has_value();
        return m_listening;
    }
    int finished() const
    {
        int n = 0;
        for (const Call& c : m_calls) n += c.ended;
        return n;
    }
    // Handles what has come, for at most the given time; Qt's events (the callers' output) in between.
    void pump(int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        while (!deadline.hasExpired()) {
            if (auto message = m_client.get(10)) handle(*message);
            QCoreApplication::processEvents();
        }
    }

private:
    struct Call {
        _cdword ncci = 0;
        qint64 activeNs = -1;
        qint64 firstInNs = -1;
        qint64 bytesIn = 0;
        qint64 firstConfNs = -1;
        int confs = 0;
        bool done = false;  // sends nothing more
        bool ended = false; // cleared
    };

    void handle(_cmsg& m)
    {
        const qint64 now = nowNs();
        const _cdword plci = m.adr.adrPLCI & 0xFFFF;
        if (m.Subcommand == CAPI_CONF) {
            if (m.Command != CAPI_DATA_B3) return;
            Call& call = m_calls[plci];
            if (call.firstConfNs < 0) call.firstConfNs = now;
            const qint64 due = call.firstConfNs + qint64(call.confs) * BlockBytes * 125000;
            if (now - due > qint64(BlockBytes) * 125000) ++m_figures.lateConf;
            ++call.confs;
            ++m_figures.confs;
            if (!call.done) m_client.sendData(call.ncci, m_tone, m.DataHandle);
            return;
        }
        switch (m.Command) {
        case CAPI_CONNECT:
            m_calls[plci] = Call{};
            m_client.connectResp(m, 0);
            return;
        case CAPI_CONNECT_B3: {
            _cmsg answer;
            capi_fill_CONNECT_B3_RESP(&answer, 0, m.Messagenumber, m.adr.adrNCCI, 0, nullptr);
            m_client.put(answer);
            return;
        }
        case CAPI_CONNECT_B3_ACTIVE: {
            m_client.respond(m);
            Call& call = m_calls[plci];
            call.ncci = m.adr.adrNCCI;
            call.activeNs = now;
            ++m_figures.answered;
            for (_cword handle = 0; handle < Window; ++handle) m_client.sendData(call.ncci, m_tone, handle);
            return;
        }
        case CAPI_DATA_B3: {
            Call& call = m_calls[plci];
            if (call.firstInNs < 0) call.firstInNs = now;
            // A block is due when the bytes before it have aired since the first one.
            const qint64 due = call.firstInNs + call.bytesIn * 125000;
            if (now - due > qint64(m.DataLength) * 125000) ++m_figures.lateIn;
            call.bytesIn += m.DataLength;
            ++m_figures.blocksIn;
            m_client.respond(m);
            return;
        }
        case CAPI_DISCONNECT_B3:
            m_calls[plci].done = true;
            m_client.respond(m);
            return;
        case CAPI_DISCONNECT: {
            Call& call = m_calls[plci];
            if (call.activeNs >= 0 && !call.ended) m_figures.callSeconds += double(now - call.activeNs) / 1e9;
            call.done = call.ended = true;
            m_client.respond(m);
            return;
        }
        default:
            m_client.respond(m);
        }
    }

    CapiClient m_client;
    Figures& m_figures;
    QByteArray m_tone;
    QHash<_cdword, Call> m_calls;
    bool m_listening = false;
};

void waitForCalls(Answerer& apps, int calls)
{
    const QDeadlineTimer deadline((CallSeconds + 30) * 1000);
    while (apps.finished() < calls && !deadline.hasExpired()) apps.pump(100);
}

bool writeCapiRc(quint16 port)
{
    QFile rc(QDir::homePath() + QStringLiteral("/.capi20rc"));
    return rc.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           rc.write(isdnsim::IsdnSimFixture::capiRcText(port).toLatin1()) > 0;
}

QString callerWave(const QString& folder)
{
    std::vector<qint16> samples(size_t(8000 * CallSeconds));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = qint16(5000 * std::sin(2 * M_PI * 300 * double(i) / 8000.0));
    const QString path = folder + QStringLiteral("/caller.wav");
    return SipPeers::writeWave(path, samples) ? path : QString();
}

// The calls through isdnsim, which is line and caller at once.
Figures runIsdnSim(int calls, bool ownCore)
{
    Figures figures;
    QTemporaryDir dir;
    isdnsim::IsdnSimFixture sim;
    isdnsim::IsdnSimFixture::Options options;
    options.speed = 1;
    options.arguments = {"--channels", QString::number(calls), "--appl", ApplRange};
    if (!sim.start(options)) {
        std::fprintf(stderr, "isdnsim: %s\n", qPrintable(sim.errorString()));
        return figures;
    }
    const QString wave = callerWave(dir.path());
    Answerer apps(calls, figures);
    runEventsUntil([&] { return apps.listening(); }, 30000);
    // The controller on a core of its own, this process and the callers on the others.
    std::optional<CoreSplit> pinned;
    if (ownCore) pinned.emplace(sim.processId(), 0);
    const double cpuBefore = cpuSeconds(sim.processId());
    const double waitedBefore = CallRun::waitedSeconds(sim.processId());
    const double answerBefore = CallRun::waitedSeconds(0);
    for (int i = 0; i < calls; ++i)
        sim.placeCall(QStringLiteral("called=4711 calling=30%1 audio=%2 hangup=%3s").arg(1000 + i).arg(wave).arg(CallSeconds));
    waitForCalls(apps, calls);
    figures.cpu = cpuSeconds(sim.processId()) - cpuBefore;
    figures.waited = CallRun::waitedSeconds(sim.processId()) - waitedBefore;
    figures.answerWaited = CallRun::waitedSeconds(0) - answerBefore;
    figures.complete = apps.finished() == calls && figures.answered == calls;
    pinned.reset();
    sim.stop();
    return figures;
}

// The calls through Rufleitung: an account without registrar taking calls on its local SIP port, and
// baresip instances dialling it.
Figures runRufleitung(int calls, bool ownCore)
{
    Figures figures;
    QTemporaryDir dir;
    const quint16 sipPort = SipPeers::freePort(true);
    const QString ini = dir.filePath(QStringLiteral("Rufleitung.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly)) return figures;
    file.write(QStringLiteral("[Allgemein]\r\nCapiPort=0\r\n[Konto1]\r\nName=Last\r\nRegistrar=\r\nBenutzer=4711\r\n"
                              "Nummer=4711\r\nTransport=udp\r\nKanaele=%1\r\nLokal=127.0.0.1:%2\r\n")
                   .arg(calls)
                   .arg(sipPort)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QProcess line;
    line.setProcessChannelMode(QProcess::MergedChannels);
    line.start(QStringLiteral(RUFLEITUNG_PATH), {"--config", ini});
    QByteArray output;
    static const QRegularExpression ready(QStringLiteral("READY\\b.*\\bport=(\\d+)"));
    QRegularExpressionMatch match;
    runEventsUntil(
        [&] {
            output += line.readAll();
            match = ready.match(QString::fromUtf8(output));
            return match.hasMatch() || line.state() == QProcess::NotRunning;
        },
        20000);
    if (!match.hasMatch() || !writeCapiRc(quint16(match.captured(1).toUInt()))) {
        std::fprintf(stderr, "Rufleitung did not start: %s\n", output.constData());
        return figures;
    }
    {
        Answerer apps(calls, figures);
        runEventsUntil([&] { return apps.listening(); }, 30000);
        std::optional<CoreSplit> pinned;
        if (ownCore) pinned.emplace(line.processId(), 0);
        const QString wave = callerWave(dir.path());
        std::vector<std::unique_ptr<SipPeers::Phone>> phones;
        for (int placed = 0; placed < calls;) {
            phones.push_back(std::make_unique<SipPeers::Phone>());
            SipPeers::Phone::Account account;
            account.user = QStringLiteral("last%1").arg(phones.size());
            account.maxCalls = CallsPerPhone;
            account.dumpAudio = false;
            if (!phones.back()->start(wave, account)) {
                std::fprintf(stderr, "baresip: %s\n", qPrintable(phones.back()->errorString()));
                return figures;
            }
            for (int i = 0; i < CallsPerPhone && placed < calls; ++i, ++placed)
                phones.back()->dial(QStringLiteral("sip:4711@127.0.0.1:%1").arg(sipPort));
        }
        const double cpuBefore = cpuSeconds(line.processId());
        const double waitedBefore = CallRun::waitedSeconds(line.processId());
        const double answerBefore = CallRun::waitedSeconds(0);
        waitForCalls(apps, calls);
        figures.cpu = cpuSeconds(line.processId()) - cpuBefore;
        figures.waited = CallRun::waitedSeconds(line.processId()) - waitedBefore;
        figures.answerWaited = CallRun::waitedSeconds(0) - answerBefore;
        figures.complete = apps.finished() == calls && figures.answered == calls;
        pinned.reset();
        if (!figures.complete) {
            output += line.readAll();
            std::fprintf(stderr, "Rufleitung: %d of %d calls answered, %d ended\n%s\n%s\n", figures.answered, calls,
                         apps.finished(), output.right(3000).constData(),
                         phones.empty() ? "" : phones.front()->output().right(3000).constData());
        }
        for (auto& phone : phones) phone->stop();
    }
    endProcess(line, 10000);
    return figures;
}

bool rufleitungBuilt() { return QFileInfo(QStringLiteral(RUFLEITUNG_PATH)).isExecutable(); }

void report(benchmark::State& state, const Figures& f)
{
    state.counters["late_in"] = f.lateIn;
    state.counters["blocks_in"] = f.blocksIn;
    state.counters["late_conf"] = f.lateConf;
    state.counters["confs"] = f.confs;
    state.counters["waited_ms"] = 1000 * f.waited;
    state.counters["answer_waited_ms"] = 1000 * f.answerWaited;
    CallRun::reportCalls(state, f.callSeconds, f.cpu, f.complete);
}

void BM_ThirtyCalls_IsdnSim(benchmark::State& state)
{
    for (auto _ : state) report(state, runIsdnSim(Calls, false));
}

void BM_ThirtyCalls_Rufleitung(benchmark::State& state)
{
    if (!rufleitungBuilt()) {
        state.SkipWithError("Rufleitung is not built");
        return;
    }
    for (auto _ : state) report(state, runRufleitung(Calls, false));
}

// The most calls the controller carries on one core: every call answered and run to its end, no
// block late either way. Doubling from 8 to the first count it does not carry (at most the channels
// one account offers, for Rufleitung), then halving the gap down to 4 calls.
int capacity(const char* name, Figures (*run)(int, bool), int maxCalls)
{
    auto sustains = [&](int calls) {
        const Figures f = run(calls, true);
        const bool ok = f.complete && f.lateIn == 0 && f.lateConf == 0;
        std::fprintf(stderr,
                     "%s capacity: %3d calls: %s (late in %d of %d, late conf %d of %d, %.2f ms CPU per call-second, "
                     "waited for a core: controller %.0f ms, answerer %.0f ms)\n",
                     name, calls, ok ? "carried" : "not carried", f.lateIn, f.blocksIn, f.lateConf, f.confs,
                     CallRun::msPerCallSecond(f.cpu, f.callSeconds), 1000 * f.waited, 1000 * f.answerWaited);
        return ok;
    };
    return CallRun::capacity(maxCalls, 4, sustains);
}

void BM_Capacity_OneCore_IsdnSim(benchmark::State& state)
{
    for (auto _ : state) state.counters["calls"] = capacity("isdnsim", runIsdnSim, MaxCalls);
}

void BM_Capacity_OneCore_Rufleitung(benchmark::State& state)
{
    if (!rufleitungBuilt()) {
        state.SkipWithError("Rufleitung is not built");
        return;
    }
    for (auto _ : state) state.counters["calls"] = capacity("Rufleitung", runRufleitung, MaxChannels);
}

BENCHMARK(BM_ThirtyCalls_IsdnSim)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ThirtyCalls_Rufleitung)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Capacity_OneCore_IsdnSim)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Capacity_OneCore_Rufleitung)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return CallRun::runBenchmarks(argc, argv);
}
