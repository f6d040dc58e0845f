// The CAPI worker thread against the real libcapi20 and the simulated line: it costs next to nothing
// while the line is idle, and it ends on request even when the line has gone silent.
#include "IsdnSimFixture.h"
#include "capi/Capi20Ext.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

constexpr int safetyNet = 20000; // ms; a limit against a hanging test, not a measurement

// CPU time of the whole process so far, in milliseconds (user and system).
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The event loop, idle, for that long.
void idleFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A TCP relay between the library and the simulator that can go silent, as a router does whose line
// has died while the connection to it stays open. It runs in a thread of its own, since the library
// blocks the main thread while it waits for answers.
class SilentableRelay : public QObject {
public:
    explicit SilentableRelay(quint16 target) : m_target(target)
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~SilentableRelay() override
    {
        QMetaObject::invokeMethod(this, [this] { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    // From now on nothing passes in either direction on the connections made so far.
    void silence() { m_silencedBelow = m_count.load(); }
    // The next message to the library arrives cut off after its first bytes; then silence.
    void cutNextMessage() { m_cutNext = true; }

private:
    void listen()
    {
        auto* server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost);
        m_port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket* near = server->nextPendingConnection()) {
                near->setParent(this);
                auto* far = new QTcpSocket(this);
                far->connectToHost(QHostAddress::LocalHost, m_target); // writes wait until connected
                const int n = m_count++;
                forward(near, far, n, false);
                forward(far, near, n, true);
            }
        });
    }
    void forward(QTcpSocket* from, QTcpSocket* to, int n, bool toLibrary)
    {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to, n, toLibrary] {
            if (n < m_silencedBelow) return; // left unread: the other side hears nothing
            if (toLibrary && m_cutNext.exchange(false)) {
                to->write(from->read(3)); // the start of a frame, and then nothing
                m_silencedBelow = m_count.load();
                return;
            }
            to->write(from->readAll());
        });
    }

    QThread m_thread;
    quint16 m_target;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_count{0};
    std::atomic<int> m_silencedBelow{0};
    std::atomic<bool> m_cutNext{false};
};

class CapiWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        TCapi20Temp::setLibraryName({});
        isdnsim::IsdnSimFixture::Options options;
        options.writeCapiRc = false;
        ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    }
    void useLine(quint16 port)
    {
        QFile rc(QDir::homePath() + "/.capi20rc");
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rc.write(isdnsim::IsdnSimFixture::capiRcText(port).toUtf8());
    }
    void listen(TCapi20Ext& capi)
    {
        capi.MsgModus = TGetMessageModus::gmThread;
        capi.RaiseError = false;
        ASSERT_TRUE(capi.Register()) << qPrintable(CapiErrorText(capi.LastError(), true));
        capi.ListenReq(0, 0x10012, 0);
        ASSERT_TRUE(waitUntil([&] { return capi.GetConnectionState().testFlag(TCapiConnState::Listening); },
                              safetyNet));
    }
    isdnsim::IsdnSimFixture sim;
};

} // namespace

TEST_F(CapiWorker, IdleLineCostsNextToNoCpu)
{
    useLine(sim.port());
    TCapi20Ext capi;
    listen(capi);
    ASSERT_TRUE(capi.PumpRunning());

    // CPU time, not wall time: a busy machine delays the worker but does not charge it. A worker
    // that waited microseconds instead of milliseconds would spin through thousands of waits a second.
    const double before = processCpuMs();
    idleFor(2000);
    const double spent = processCpuMs() - before;
    EXPECT_LT(spent, 100.0) << "CPU ms while idle for 2000 ms";
    EXPECT_TRUE(capi.Release());
}

TEST_F(CapiWorker, ReleaseEndsTheWorkerWhileTheLineIsSilent)
{
    SilentableRelay relay(sim.port());
    useLine(relay.port());
    ScriptedDialogs dialogs;
    TCapi20Ext capi;
    int disconnects = 0;
    capi.OnConnectInd = [](TCapi20Ext* c, const TMsgConnectIndNew& m) { c->ConnectResp(0, 1, 1, 0, m); };
    capi.OnConnectB3Ind = [](TCapi20Ext* c, PMsgConnectB3Ind m) { c->ConnectB3Resp(0, m); };
    capi.OnConnectB3ActiveInd = [](TCapi20Ext* c, PMsgConnectB3ActiveInd m) { c->ConnectB3ActiveResp(m); };
    capi.OnDataB3Ind = [](TCapi20Ext* c, PMsgDataB3Ind m) { c->DataB3Rsp(m->DataHandle, m->Header.MsgNumber); };
    capi.OnDisconnectInd = [&](TCapi20Ext* c, PMsgDisconnectInd m) {
        ++disconnects;
        c->DisconnectRsp(m);
    };
    listen(capi);
    ASSERT_GT(sim.placeCall("called=4711 calling=301234 ton=national hangup=600s"), 0);
    ASSERT_TRUE(waitUntil([&] { return capi.GetConnectionState().testFlag(TCapiConnState::BConnect); }, safetyNet));

    // The line dies in the middle of the call; switching off must still end the worker and release.
    relay.silence();
    idleFor(300);
    capi.Release();
    EXPECT_FALSE(capi.PumpRunning());
    EXPECT_FALSE(capi.IsRegistered());
    EXPECT_EQ(disconnects, 0);

    // Nothing of the library stays locked: a new application registers and listens on a live line.
    useLine(sim.port());
    TCapi20Ext again;
    listen(again);
    EXPECT_TRUE(again.Release());
}

TEST_F(CapiWorker, ReleaseEndsAWorkerStuckInsideTheLibrary)
{
    SilentableRelay relay(sim.port());
    useLine(relay.port());
    ScriptedDialogs dialogs;
    TCapi20Ext capi;
    int offered = 0;
    capi.OnConnectInd = [&](TCapi20Ext*, const TMsgConnectIndNew&) { ++offered; };
    listen(capi);

    // The offer arrives half: the library reads the rest of the frame from a peer that is silent.
    relay.cutNextMessage();
    ASSERT_GT(sim.placeCall("called=4711 calling=301234 ton=national ring=600s"), 0);
    ASSERT_TRUE(sim.waitFor("CONNECT_IND", {}, safetyNet));
    idleFor(300);

    // The worker is cut loose from the library, not killed; the release still returns.
    capi.Release();
    EXPECT_FALSE(capi.PumpRunning());
    EXPECT_EQ(offered, 0);

    useLine(sim.port());
    TCapi20Ext again;
    listen(again);
    EXPECT_TRUE(again.Release());
}
