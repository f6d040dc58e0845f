// Thirty calls at once through the simulated line at line pace, in one process: the call connections
// play a greeting and a beep to each caller and record the rest; beside them, as the floor, the same
// calls answered by a plain echo client. Counted from the line's transcript: send-window underruns
// while a greeting plays (a block not queued before the one before it had aired), late answers to
// received blocks (later than one block period), and this process's CPU time per call-second.
// Then the capacity: the most such calls the connections carry on one core without a late block.
#include "IsdnSimFixture.h"
#include "audio/Alawwav.h"
#include "call/Connection.h"
#include "call/ConnectionHost.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/MSNGruppen.h"
#include "support/CallRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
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
constexpr int BlockMs = 128;     // 1024 bytes at 8 kHz
constexpr int HangupAfterS = 8;  // each caller talks this long after the answer
constexpr int MaxCalls = 200;    // the most B channels the line offers
const QString ApplRange = QStringLiteral("700-999");

bool writeTone(const QString& path, int samples, double hertz)
{
    try {
        TWave wave(path, TWave::WriteFile);
        for (int done = 0; done < samples;) {
            const int count = std::min(WaveBufferSamples, samples - done);
            for (int i = 0; i < count; ++i)
                wave.samples()[i] = qint16(8000 * std::sin(2 * M_PI * hertz * (done + i) / 8000.0));
            wave.setSampleCount(count);
            wave.WriteSamples();
            done += count;
        }
        return true;
    } catch (const EWaveError&) {
        return false;
    }
}

struct Figures {
    int underruns = 0;
    int lateResponses = 0;
    int responses = 0;
    double callSeconds = 0;
    double cpu = 0;
    bool complete = false;
};

// Underruns and late answers of every application, and the connected time of every call.
void readTranscript(isdnsim::IsdnSimFixture& sim, Figures& figures, bool countUnderruns)
{
    QHash<int, double> airEnd;                 // per application: when its queued blocks finish airing
    QHash<QString, qint64> indicationTime;     // "appl/num" of a received block -> its line time
    QHash<QString, qint64> answerTime;         // call -> answer
    for (const auto& line : sim.lines()) {
        const double ms = double(line.us) / 1000;
        if (line.name == "DATA_B3_REQ" && countUnderruns) {
            const double end = airEnd.value(line.appl, 0);
            if (end > 0 && ms > end) ++figures.underruns;
            airEnd[line.appl] = std::max(end, ms) + double(line.number("len")) / 8;
        } else if (line.name == "DATA_B3_IND") {
            indicationTime.insert(QStringLiteral("%1/%2").arg(line.appl).arg(line.value("num")), line.us);
        } else if (line.name == "DATA_B3_RESP") {
            const QString key = QStringLiteral("%1/%2").arg(line.appl).arg(line.value("num"));
            if (!indicationTime.contains(key)) continue;
            ++figures.responses;
            if (line.us - indicationTime.take(key) > BlockMs * 1000) ++figures.lateResponses;
        } else if (line.name == "ANSWER") {
            answerTime.insert(line.value("call"), line.us);
        } else if (line.name == "END" && answerTime.contains(line.value("call"))) {
            figures.callSeconds += double(line.us - answerTime.value(line.value("call"))) / 1e6;
        }
    }
}

// The scenario of one run: the line with a channel per call, and a caller audio file.
struct Line {
    QTemporaryDir dir;
    isdnsim::IsdnSimFixture sim;
    QString callerWave;
    int calls = Calls;

    bool start()
    {
        isdnsim::IsdnSimFixture::Options options;
        options.speed = 1;
        options.arguments = {"--channels", QString::number(calls), "--appl", ApplRange};
        if (!sim.start(options)) {
            std::fprintf(stderr, "isdnsim: %s\n", qPrintable(sim.errorString()));
            return false;
        }
        TCapi20Temp::setLibraryName({});
        callerWave = dir.path() + "/caller.wav";
        return writeTone(callerWave, 8000 * HangupAfterS, 300);
    }
    void placeCalls()
    {
        for (int i = 0; i < calls; ++i)
            sim.placeCall(QStringLiteral("called=4711 calling=30%1 audio=%2 hangup=%3s")
                              .arg(1000 + i)
                              .arg(callerWave)
                              .arg(HangupAfterS));
    }
    int ended()
    {
        int count = 0;
        for (const auto& line : sim.lines()) count += line.name == "END";
        return count;
    }
};

Figures runConnections(int calls = Calls, bool oneCore = false)
{
    Figures figures;
    QTemporaryDir install;
    ABConsts::setProgramPath(install.path() + "/" + ABConsts::ServerProgramFile);
    QDir().mkpath(ABConsts::GreetingDir());
    const QString main = ABConsts::GreetingDir() + "Haupt.wav", beep = ABConsts::GreetingDir() + "Piep.wav";
    if (!writeTone(main, 8000 * 3, 440) || !writeTone(beep, 1600, 1000)) return figures;
    TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
    settings.RufUsePopup = false;
    settings.Save();
    TMSN group;
    group.Name = "Büro";
    group.MSN = {"4711"};
    group.Ansagetexte = {{"Hauptansage", main}, {"Piepton", beep}};
    TMSNGruppen groups;
    groups.Gruppen = {group};
    groups.SaveGroups();

    Line line;
    line.calls = calls;
    if (!line.start()) return figures;
    // The connections on one core, the line off it: what they carry is then what one core carries.
    std::optional<CoreSplit> pinned;
    if (oneCore) pinned.emplace(0, line.sim.processId());
    QuietConnectionHost host;
    std::vector<std::unique_ptr<TfrmConnection>> connections;
    for (int i = 0; i < calls; ++i) {
        connections.push_back(std::make_unique<TfrmConnection>(host));
        connections.back()->setRingTickInterval(3600 * 1000);
        host.connections << connections.back().get();
    }
    runEventsUntil([&] {
        for (auto& c : connections)
            if (!c->Capi.GetConnectionState().testFlag(TCapiConnState::Listening)) return false;
        return true;
    }, 30000);

    const double cpuBefore = cpuSeconds(0);
    line.placeCalls();
    // Every call rings at one connection; each is answered at once.
    QSet<TfrmConnection*> answered;
    runEventsUntil([&] {
        for (auto& c : connections)
            if (c->HasCall() && !answered.contains(c.get())) {
                c->btAnnehmenClick();
                c->tmrAnrufAnnahmeTimer();
                answered.insert(c.get());
            }
        return answered.size() == calls;
    }, 60000);
    // The connections tell when their calls are over; the transcript is read once at the end, so
    // that its reading takes nothing from the calls.
    runEventsUntil([&] {
        for (auto& c : connections)
            if (c->HasCall()) return false;
        return true;
    }, (HangupAfterS + 30) * 1000);
    figures.cpu = cpuSeconds(0) - cpuBefore;
    runEventsUntil([&] { return line.ended() == calls; }, 10000);
    figures.complete = line.ended() == calls && answered.size() == calls;
    connections.clear();
    readTranscript(line.sim, figures, true);
    line.sim.stop();
    return figures;
}

// The floor: each application takes one call and sends every received block straight back.
struct EchoApp {
    TCapi20Ext capi;
    std::array<std::array<quint8, 1024>, 7> buffers{};
    std::array<bool, 7> busy{};
    bool done = false;
};

Figures runEcho()
{
    Figures figures;
    Line line;
    if (!line.start()) return figures;
    std::vector<std::unique_ptr<EchoApp>> apps;
    QSet<quint32> taken;
    for (int i = 0; i < Calls; ++i) {
        auto app = std::make_unique<EchoApp>();
        EchoApp* a = app.get();
        a->capi.MsgModus = TGetMessageModus::gmThread;
        a->capi.RaiseError = false;
        a->capi.OnConnectInd = [&taken](TCapi20Ext* c, const TMsgConnectIndNew& m) {
            const bool mine = !taken.contains(m.PLCI);
            taken.insert(m.PLCI);
            c->ConnectResp(mine ? 0 : 1, 1, 1, 0, m);
        };
        a->capi.OnConnectB3Ind = [](TCapi20Ext* c, PMsgConnectB3Ind m) { c->ConnectB3Resp(0, m); };
        a->capi.OnConnectB3ActiveInd = [](TCapi20Ext* c, PMsgConnectB3ActiveInd m) { c->ConnectB3ActiveResp(m); };
        a->capi.OnDataB3Ind = [a](TCapi20Ext* c, PMsgDataB3Ind m) {
            const quint16 handle = m->DataHandle, number = m->Header.MsgNumber;
            for (size_t b = 0; b < a->buffers.size(); ++b) {
                if (a->busy[b]) continue;
                const int length = std::min<int>(m->DataLength, 1024);
                std::copy_n(m->Data(), length, a->buffers[b].data());
                a->busy[b] = c->DataB3Req(quint16(length), a->buffers[b].data(), quint16(b)) == 0;
                break;
            }
            c->DataB3Rsp(handle, number);
        };
        a->capi.OnDataB3Conf = [a](TCapi20Ext*, PMsgDataB3Conf m) {
            if (m->DataHandle < a->busy.size()) a->busy[m->DataHandle] = false;
        };
        a->capi.OnDisconnectInd = [a](TCapi20Ext* c, PMsgDisconnectInd m) {
            c->DisconnectRsp(m);
            a->done = true;
        };
        if (a->capi.Register()) a->capi.ListenReq(0, 0x10012, 0);
        apps.push_back(std::move(app));
    }
    runEventsUntil([&] {
        for (auto& a : apps)
            if (!a->capi.GetConnectionState().testFlag(TCapiConnState::Listening)) return false;
        return true;
    }, 30000);
    const double cpuBefore = cpuSeconds(0);
    line.placeCalls();
    runEventsUntil([&] { return line.ended() == Calls; }, (HangupAfterS + 30) * 1000);
    figures.cpu = cpuSeconds(0) - cpuBefore;
    figures.complete = line.ended() == Calls;
    for (auto& a : apps) a->capi.Release();
    apps.clear();
    readTranscript(line.sim, figures, false);
    line.sim.stop();
    return figures;
}

void report(benchmark::State& state, const Figures& f)
{
    state.counters["underruns"] = f.underruns;
    state.counters["late_resp"] = f.lateResponses;
    state.counters["responses"] = f.responses;
    CallRun::reportCalls(state, f.callSeconds, f.cpu, f.complete);
}

void BM_ThirtyCalls_Ours(benchmark::State& state)
{
    for (auto _ : state) report(state, runConnections());
}

void BM_ThirtyCalls_Echo(benchmark::State& state)
{
    for (auto _ : state) report(state, runEcho());
}

// Whether one core carries this many calls: every call runs to its end with no late answer to a
// received block and no gap in a greeting.
bool sustains(int calls)
{
    const Figures f = runConnections(calls, true);
    const bool ok = f.complete && f.lateResponses == 0 && f.underruns == 0;
    std::fprintf(stderr, "capacity: %3d calls: %s (late %d of %d, underruns %d, %.1f ms CPU per call-second)\n",
                 calls, ok ? "sustained" : "not sustained", f.lateResponses, f.responses, f.underruns,
                 CallRun::msPerCallSecond(f.cpu, f.callSeconds));
    return ok;
}

// The most calls one core sustains, down to 2 calls.
void BM_Capacity_OneCore(benchmark::State& state)
{
    for (auto _ : state) {
        const int good = CallRun::capacity(MaxCalls, 2, sustains);
        state.counters["calls"] = good;
        if (good == 0) state.SkipWithError("not even 8 calls");
    }
}

BENCHMARK(BM_ThirtyCalls_Ours)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ThirtyCalls_Echo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Capacity_OneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return CallRun::runBenchmarks(argc, argv);
}
