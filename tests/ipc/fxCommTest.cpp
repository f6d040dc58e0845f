#include "ipc/fxComm.h"
#include "ipc/IpcRuntime.h"
#include "ipc/mdMailSlot.h"

#include "IpcTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A receiver in another process that writes every text it gets to a file before it answers.
class RemoteReceiver {
public:
    explicit RemoteReceiver(const QString& title, const QString& replyTo = {})
        : m_file(TestEnvironment::root() + "/received-" + title),
          m_peer(QStringList{"rx", title, m_file} +
                 (replyTo.isEmpty() ? QStringList() : QStringList{replyTo}))
    {}
    bool started() const { return m_peer.started(); }
    QStringList received() const
    {
        QFile in(m_file);
        QStringList texts;
        if (!in.open(QIODevice::ReadOnly)) return texts;
        for (const QByteArray& line : in.readAll().split('\n'))
            if (line.startsWith('=')) texts << QString::fromUtf8(QByteArray::fromHex(line.mid(1)));
        return texts;
    }

private:
    QString m_file;
    Peer m_peer;
};

void send(const QString& title, const QString& text)
{
    TfxCommTX tx;
    tx.SetRxWindowName(title);
    tx.Send(text);
}

} // namespace

TEST(fxComm, TextsArriveCutAsTheWireCarriesThem)
{
    RemoteReceiver rx("Cut");
    ASSERT_TRUE(rx.started());
    const QString s255(255, 'a');
    const QString umlauts = QString(250, QChar(0xE4)) + "ÖÜß€Ω"; // 255 characters, not all in Windows-1252
    struct Case {
        QString sent, arrives;
    };
    const QList<Case> cases = {
        {s255, s255},
        {s255 + "b", s255},
        {QString(1000, 'c'), QString(255, 'c')},
        {"", ""},
        {QString("vor") + QChar(0) + "nach", "vor"},
        {"Rufwart\rActualize\rGruppe", "Rufwart\rActualize\rGruppe"},
        {umlauts, umlauts},
        {QString(254, 'e') + QString::fromUtf16(u"\U0001F600"), QString(254, 'e')}, // no half character
    };
    QStringList expected;
    for (const Case& c : cases) {
        send("Cut", c.sent);
        expected << c.arrives;
        ASSERT_TRUE(waitUntil([&] { return rx.received() == expected; })) << qPrintable(rx.received().join('|'));
    }
}

TEST(fxComm, NoReceiverMeansNothingSent)
{
    TfxCommTX tx;
    tx.SetRxWindowName("Absent");
    tx.SetActive(true);
    EXPECT_FALSE(tx.Active());
    tx.Send("into the void");
    EXPECT_FALSE(tx.Active());
    EXPECT_FALSE(QFile::exists(TfxCommRX::SocketPath("TApplication", "Absent")));

    TfxCommTX unnamed; // an empty window name never finds a receiver, not even one called ""
    unnamed.SetActive(true);
    EXPECT_FALSE(unnamed.Active());
}

TEST(fxComm, StuckReceiverNeverHoldsTheSenderUp)
{
    // Listens, but never accepts or reads: a stopped program. Its queue of connections fills up.
    const QString path = TfxCommRX::SocketPath("TApplication", "Mute");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 2), 0);

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warnings << text;
    });
    constexpr int sends = 20;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < sends; ++i) send("Mute", QStringLiteral("anyone? %1").arg(i));
    const qint64 took = clock.elapsed();
    qInstallMessageHandler(previous);
    // A sender that waited for an answer would take seconds per text; the bound is far above the
    // cost of twenty socket calls and far below one wait.
    EXPECT_LT(took, 1000);
    // What the queue could not take is dropped, each with one line; what it took is still there.
    const qsizetype dropped = warnings.filter("Mute").size();
    EXPECT_GT(dropped, 0);
    EXPECT_LT(dropped, sends);
    EXPECT_EQ(warnings.size(), dropped) << qPrintable(warnings.join('\n'));
    const int queued = sends - int(dropped);
    int accepted = 0;
    while (accepted < queued) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (client < 0) break;
        char text[64] = {};
        EXPECT_GT(read(client, text, sizeof text - 1), 0);
        EXPECT_TRUE(QByteArray(text).startsWith("anyone? ")) << text;
        close(client);
        ++accepted;
    }
    EXPECT_EQ(accepted, queued);
    close(fd);
    unlink(bytes.constData());
}

TEST(fxComm, SendToOwnNameRunsHandlerInsideTheSend)
{
    TfxCommRX rx("Myself");
    ASSERT_TRUE(rx.Listening());
    bool sending = false;
    QStringList during;
    rx.OnCommReceived = [&](QObject* sender, const QString& text) {
        EXPECT_EQ(sender, &rx);
        if (sending) during << text;
    };
    TfxCommTX tx;
    tx.SetRxWindowName("Myself");
    sending = true;
    tx.Send("hello me");
    tx.Send(QString(300, 'm'));
    sending = false;
    EXPECT_EQ(during, (QStringList{"hello me", QString(255, 'm')}));
}

TEST(fxComm, ProgramsSendingToEachOtherBothArrive)
{
    // The peer's handler sends back to us: neither side waits for the other, both texts arrive.
    TfxCommRX own("Caller");
    ASSERT_TRUE(own.Listening());
    QStringList arrived;
    own.OnCommReceived = [&](QObject*, const QString& text) { arrived << text; };
    RemoteReceiver rx("Echo", "Caller");
    ASSERT_TRUE(rx.started());
    send("Echo", "ping");
    ASSERT_TRUE(waitUntil([&] { return !arrived.isEmpty(); }));
    EXPECT_EQ(rx.received(), QStringList{"ping"});
    EXPECT_EQ(arrived, QStringList{"reply:ping"});
}

TEST(fxComm, SecondReceiverOfANameStaysDeaf)
{
    RemoteReceiver first("Single");
    ASSERT_TRUE(first.started());
    TfxCommRX second("Single");
    EXPECT_FALSE(second.Listening());
    send("Single", "to the first");
    ASSERT_TRUE(waitUntil([&] { return !first.received().isEmpty(); }));
    EXPECT_EQ(first.received(), QStringList{"to the first"});
}

TEST(fxComm, HostileClientsDoNotStopTheReceiver)
{
    TfxCommRX rx("Sturdy");
    QStringList texts;
    rx.OnCommReceived = [&](QObject*, const QString& text) { texts << text; };
    const QString path = TfxCommRX::SocketPath("TApplication", "Sturdy");

    QLocalSocket flood;
    flood.connectToServer(path);
    ASSERT_TRUE(flood.waitForConnected(5000));
    flood.write(QByteArray(100000, 'F')); // no zero byte, far past any text
    ASSERT_TRUE(waitUntil([&] { return !texts.isEmpty(); }));
    EXPECT_EQ(texts, QStringList{QString(255, 'F')});

    QList<QLocalSocket*> silent;
    for (int i = 0; i < 40; ++i) { // more clients that say nothing than are served at once
        auto* client = new QLocalSocket(&rx);
        client->connectToServer(path);
        silent << client;
    }
    // Turned away or dropped in time, all of them; then a proper sender gets through.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QLocalSocket* client : silent)
                if (client->state() != QLocalSocket::UnconnectedState) return false;
            return true;
        },
        30000));
    TfxCommTX tx;
    tx.SetRxWindowName("Sturdy");
    tx.Send("still here");
    EXPECT_EQ(texts.last(), "still here");
}

TEST(IpcSecurity, OtherUserCannotReachTheSockets)
{
    const QString why = nobodyUnavailable();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (runPeerAsNobody({"probe"}) != 0) GTEST_SKIP() << "the peer program cannot run as nobody here";

    TmdSecureMail mail;
    QStringList delivered;
    mail.OnMessageAvail = [&](QObject*, const QString& msg) { delivered << msg; };
    mail.SetSlot("Guarded");
    mail.SetActive(true);
    TfxCommRX rx("Guarded");
    ASSERT_TRUE(rx.Listening());
    const QString dgram = TmdCustomMailSlot::SocketPath("Guarded");
    const QString stream = TfxCommRX::SocketPath("TApplication", "Guarded");
    const QString frame = QString::fromLatin1(BuildSecureFrame(1, "intruder"));

    // Only our private directory stands in the way: the folders above it let anyone pass.
    const auto passable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther;
    const QString root = TestEnvironment::root();
    const auto rootBefore = QFile::permissions(root);
    const auto runtimeBefore = QFile::permissions(root + "/runtime");
    QFile::setPermissions(root, passable);
    QFile::setPermissions(root + "/runtime", passable);
    EXPECT_EQ(runPeerAsNobody({"knock-dgram", dgram, frame}), 3);
    EXPECT_EQ(runPeerAsNobody({"knock-stream", stream}), 3);
    EXPECT_EQ(runPeerAsNobody({"send-mail", "Guarded", "intruder"}), 3);

    // Even with the directory and the socket opened up, a datagram from another user is not taken.
    const QString dir = IpcRuntime::directory();
    QFile::setPermissions(dir, passable);
    chmod(dgram.toLocal8Bit().constData(), 0666);
    EXPECT_EQ(runPeerAsNobody({"knock-dgram", dgram, frame}),
              0); // the door was open: the check above meant it
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(root + "/runtime", runtimeBefore);
    QFile::setPermissions(root, rootBefore);

    ASSERT_TRUE(SendSecureMail(".", "Guarded", "own"));
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QStringList{"own"});
}
