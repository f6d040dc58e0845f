/*
 * Tests the secure mailslot, where a receiver opens a named slot backed by a socket in a private
 * runtime directory and writers send datagrams framed by a four-hex-digit id and CRC ahead of the
 * payload. The Receiver helper routes every callback into lists and counters, and most tests
 * compare those after flushThrough, whose final "flush" datagram proves everything earlier was
 * handled. Only the test's own thread takes datagrams while it waits, so writes that could fill
 * the socket run on a second thread through writeAside. A writer never blocks on a full queue, so
 * those writes retry through untilTaken. Security tests change XDG_RUNTIME_DIR and XDG_CACHE_HOME
 * and restore them at the end.
 */
#include "ipc/mdMailSlot.h"
#include "ipc/IpcRuntime.h"
#include "ipc/fxComm.h"

#include "IpcTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A secure mailslot that records what it delivers, and from which thread.
struct Receiver {
    // Callbacks are set before SetActive(true) so the open it triggers is already counted: opened
    // is 1 once construction ends, which NamePropertiesReopenOnlyOnRealChange relies on.
    explicit Receiver(const QString& slot, qint32 maxSize = 0)
    {
        mail.SetSlot(slot);
        mail.SetMaxSize(maxSize);
        mail.OnMessageAvail = [this](QObject*, const QString& msg) {
            messages << msg;
            // Counts deliveries made on a thread other than the one owning the mailslot object;
            // every test expects this to stay 0.
            if (QThread::currentThread() != mail.thread()) ++offThread;
        };
        mail.OnError = [this](QObject*, const QString& msg) { errors << msg; };
        mail.OnDuplicated = [this](QObject*) { ++duplicates; };
        mail.OnOpen = [this](QObject*) { ++opened; };
        mail.SetActive(true);
    }
    // Writes one raw datagram, frame or not.
    void deliver(const QByteArray& datagram) { WriteMailSlot(".", mail.Slot(), datagram); }
    // Compares with >=, so extra deliveries still satisfy the wait; returns false if the count is
    // not reached in time.
    bool waitFor(qsizetype count, int milliseconds = 5000)
    {
        return waitUntil([&] { return messages.size() >= count; }, milliseconds);
    }

    TmdSecureMail mail;
    QStringList messages;
    QStringList errors;
    int duplicates = 0;
    int opened = 0;
    int offThread = 0;
};


// Runs writes in another thread while this one keeps delivering, as a second program would: the
// socket holds only a few datagrams, and a writer waits for room.
void writeAside(const std::function<void()>& writes)
{
    // Atomic because the writer thread sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        writes();
        done = true;
    });
    // Waiting with waitUntil instead of joining at once lets this thread keep taking datagrams,
    // which is how the writer gets room. A plain join could leave the socket full with no reader.
    waitUntil([&] { return done.load(); }, 120000);
    writer.join();
}

// A writer never waits for a full queue; the tests' writers try again until the reader has made room.
bool untilTaken(const std::function<bool()>& write)
{
    // 10000 attempts with a 1 ms pause give a writer at least about ten seconds before it gives
    // up.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (write()) return true;
        QThread::msleep(1);
    }
    return false;
}

// A datagram written after the ones under test: once it is delivered, everything before it has been.
void flushThrough(Receiver& rx)
{
    // Written from another thread: datagrams still queued may fill the socket, and only this thread
    // reads them.
    const QString slot = rx.mail.Slot();
    bool sent = false;
    // sent is written on the writer thread but read only after writeAside has joined it.
    writeAside([&] { sent = untilTaken([&] { return SendSecureMail(".", slot, "flush"); }); });
    ASSERT_TRUE(sent);
    // Waits for "flush" to be the last message, not merely present, so nothing sent before it is
    // still pending.
    ASSERT_TRUE(waitUntil([&] { return !rx.messages.isEmpty() && rx.messages.last() == "flush"; }));
}

// What opening a slot raised: its text and cause; an empty text when it opened.
struct OpenFailure {
    QString text;
    int cause = MailSlotCause::None;
};
OpenFailure openFailure(const QString& server, const QString& slot)
{
    // A throwaway slot: if opening succeeds, it closes again when it goes out of scope here.
    TmdSecureMail mail;
    mail.SetServer(server);
    mail.SetSlot(slot);
    try {
        mail.SetActive(true);
    } catch (const EmdMailSlot& e) {
        // A failed open must leave the slot inactive.
        EXPECT_FALSE(mail.Active());
        return {e.Message(), e.Cause()};
    }
    // Default text is empty and the cause is MailSlotCause::None, which is how a successful open
    // is reported.
    return {};
}

// Glues a literal header onto the payload without computing anything, so tests can build frames
// with a wrong or lower-case CRC.
QByteArray frame(const char* idAndCrc, const QByteArray& payload)
{
    return QByteArray(idAndCrc) + payload;
}

} // namespace

TEST(MailSlotCrc16, WholeTableIsThePolynomialsButForFourEntries)
{
    const auto& table = MailSlotCrc16Table();
    const std::map<int, quint16> altered = {{18, 0x0080}, {26, 0xC881}, {55, 0x0641}, {211, 0x9041}};
    for (int i = 0; i < 256; ++i) {
        quint16 c = static_cast<quint16>(i);
        // Computes each entry bit by bit, shifting right and XOR-ing 0xA001 whenever the low bit
        // was set. The four listed indices are instead expected to hold the values given above.
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<quint16>((c >> 1) ^ 0xA001) : c >> 1;
        const auto it = altered.find(i);
        EXPECT_EQ(table[i], it == altered.end() ? c : it->second) << "entry " << i;
    }
}

TEST(MailSlotCrc16, KnownValues)
{
    EXPECT_EQ(MailSlotCrc16("123456789"), 0x7EFC);
    EXPECT_EQ(MailSlotCrc16("abc"), 0x9738);
    EXPECT_EQ(MailSlotCrc16(""), 0x0000);
}

TEST(SecureFrame, BuiltFrameChecks)
{
    // Header is the id as four upper-case hex digits ("0A1F"), then the payload's CRC ("7EFC",
    // from KnownValues), then the payload: 4 + 4 + 9 = 17 characters.
    const QByteArray built = BuildSecureFrame(0x0A1F, "123456789");
    EXPECT_EQ(built, "0A1F7EFC123456789");
    EXPECT_TRUE(SecureFrameValid(built));
    // An empty payload is valid with CRC "0000", which matches MailSlotCrc16("") being 0.
    EXPECT_TRUE(SecureFrameValid("FFFF0000"));
    EXPECT_FALSE(SecureFrameValid("0A1F7efc123456789")); // lower case never matches
    // Dropping one payload byte breaks the CRC match.
    EXPECT_FALSE(SecureFrameValid("0A1F7EFC12345678"));
    // Five characters cannot even hold the eight-character header.
    EXPECT_FALSE(SecureFrameValid("00000"));
}

TEST(MailSlot, FramesDeliveredCheckedAndDeduplicated)
{
    Receiver rx("Frames");
    const QByteArray a = frame("12340000", "");
    const QByteArray b = BuildSecureFrame(0x5555, "abc");
    const QByteArray badCrc = frame("99990000", "x");
    const QByteArray lowerCrc = frame("77777efc", "123456789");
    // Trace: a gives ""; the second a repeats the last header and is dropped; b gives "abc"; a
    // differs from b and is delivered again; the bad CRC, lower-case CRC and "short" each raise an
    // error; the final b differs from a and is delivered.
    for (const QByteArray& datagram : {a, a, b, a, badCrc, lowerCrc, QByteArray("short"), b})
        rx.deliver(datagram);
    flushThrough(rx);
    // The repeat of the last header is dropped; an older header repeated is delivered again.
    EXPECT_EQ(rx.messages, (QStringList{"", "abc", "", "abc", "flush"}));
    EXPECT_EQ(rx.duplicates, 1);
    // Errors carry the whole raw datagram read as Latin-1, header included.
    EXPECT_EQ(rx.errors, (QStringList{QString::fromLatin1(badCrc), QString::fromLatin1(lowerCrc), "short"}));
    EXPECT_EQ(rx.offThread, 0);
}

TEST(MailSlot, TextKeepsItsCharacters)
{
    Receiver rx("Umlaut");
    // The third text embeds QChar(0), so delivery must keep everything after a NUL.
    const QStringList texts = {"Grüße aus Köln", "Ω and € together", QString("null") + QChar(0) + "inside"};
    for (const QString& text : texts) ASSERT_TRUE(SendSecureMail("*", "umlaut", text)); // names ignore case
    ASSERT_TRUE(rx.waitFor(texts.size()));
    EXPECT_EQ(rx.messages, texts);
}

TEST(MailSlot, SecondHolderIsRefusedWithItsCause)
{
    // The slot is held by a separate Peer; opening it here under an upper-case spelling is still
    // refused because names ignore case.
    Peer holder({"hold-slot", "Twice"});
    ASSERT_TRUE(holder.started());
    const OpenFailure second = openFailure(".", "TWICE");
    EXPECT_EQ(second.text, "Mailslot allready exists");
    EXPECT_EQ(second.cause, MailSlotCause::AlreadyExists);
}

TEST(MailSlot, DeadHoldersSocketIsTakenOver)
{
    // Computed before the holder starts so the check after its death tests the same path.
    const QString path = TmdCustomMailSlot::SocketPath("Stale");
    {
        Peer holder({"hold-slot", "Stale"});
        ASSERT_TRUE(holder.started());
        // A hard kill gives the holder no chance to remove its socket file.
        holder.killHard();
    }
    ASSERT_TRUE(QFileInfo::exists(path)) << "the killed holder should have left its socket";
    EXPECT_FALSE(SendSecureMail(".", "Stale", "to the dead")); // nobody reads a stale socket

    // Opening succeeds on the leftover path: the stale socket is replaced, not treated as
    // AlreadyExists.
    Receiver rx("Stale");
    ASSERT_TRUE(rx.mail.Active());
    ASSERT_TRUE(SendSecureMail(".", "Stale", "to the living"));
    ASSERT_TRUE(rx.waitFor(1));
    EXPECT_EQ(rx.messages, QStringList{"to the living"});
}

TEST(MailSlot, OpenFailuresNameTheirCause)
{
    struct Case {
        QString server, slot, text;
        int cause;
    };
    // Each case fails at open with BadPathname. "*" is refused for opening even though
    // SendSecureMail accepts it as a server.
    const QList<Case> cases = {
        {".", "", "Bad mailslot name", MailSlotCause::BadPathname},
        {"*", "Broadcast", "Bad mailslot name", MailSlotCause::BadPathname},
        {"other-pc", "Remote", "Bad mailslot name", MailSlotCause::BadPathname},
        {".", QString(200, 'n'), "Bad mailslot name", MailSlotCause::BadPathname},
    };
    for (const Case& c : cases) {
        const OpenFailure failure = openFailure(c.server, c.slot);
        EXPECT_EQ(failure.text, c.text) << c.slot.toStdString();
        EXPECT_EQ(failure.cause, c.cause);
    }
}

TEST(MailSlot, ReadingWithoutDatagramsRaises)
{
    TmdSecureMail mail;
    QByteArray msg;
    // Returns the thrown message, or an empty string if ReadMessage returned normally.
    const auto messageOf = [&] {
        try {
            mail.ReadMessage(msg);
        } catch (const EmdMailSlot& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(messageOf(), "Not active");
    mail.SetSlot("Empty");
    mail.SetActive(true);
    // An open slot with nothing queued throws instead of returning an empty message.
    EXPECT_EQ(messageOf(), "No messages waiting");
}

TEST(MailSlot, NamePropertiesReopenOnlyOnRealChange)
{
    Receiver rx("Rename");
    // The slot stays open (opened stays 1), and the name keeps its original spelling.
    rx.mail.SetSlot("RENAME"); // the same name in other case changes nothing
    EXPECT_EQ(rx.opened, 1);
    EXPECT_EQ(rx.mail.Slot(), "Rename");
    rx.mail.setObjectName("Ignored"); // set explicitly: renaming no longer follows
    EXPECT_EQ(rx.mail.Slot(), "Rename");
    // Changing the maximum size does reopen the slot, so OnOpen fires a second time.
    rx.mail.SetMaxSize(100);
    EXPECT_EQ(rx.opened, 2);

    TmdSecureMail follower;
    // A slot never named explicitly takes a default name, then follows objectName.
    EXPECT_EQ(follower.Slot(), "mdMailSlot1");
    follower.setObjectName("mailslotExchange");
    EXPECT_EQ(follower.Slot(), "mailslotExchange");
}

TEST(MailSlot, ClosedSlotTakesNothingAndCanReopen)
{
    Receiver rx("Reopen");
    int closed = 0;
    rx.mail.OnClose = [&](QObject*) { ++closed; };
    rx.mail.SetActive(false);
    EXPECT_EQ(closed, 1);
    // While closed, nobody reads the socket, so the send fails.
    EXPECT_FALSE(SendSecureMail(".", "Reopen", "lost"));
    rx.mail.SetActive(true);
    flushThrough(rx);
    // "lost" was never taken, so only datagrams written after reopening arrive.
    EXPECT_EQ(rx.messages, QStringList{"flush"});
}

TEST(MailSlot, WriteToMissingSlotChangesNothing)
{
    const QString dir = IpcRuntime::directory();
    // A listing taken before and after proves that failed writes, including one naming
    // "../escape", create nothing in the runtime directory.
    const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_FALSE(WriteMailSlot(".", "NoSuchSlot", "data"));
    EXPECT_FALSE(SendSecureMail("*", "NoSuchSlot", "data"));
    EXPECT_FALSE(SendSecureMail("elsewhere", "NoSuchSlot", "data"));
    EXPECT_FALSE(SendSecureMail(".", "../escape", "data"));
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
}

TEST(MailSlot, LargerThanMaxSizeIsRefused)
{
    Receiver rx("Sized", 20);
    ASSERT_TRUE(SendSecureMail(".", "Sized", QString(12, 'k'))); // 20 bytes framed: fits
    ASSERT_TRUE(SendSecureMail(".", "Sized", QString(13, 'x'))); // 21 bytes: refused
    flushThrough(rx);
    // The 21-byte datagram vanishes silently: its send returned true, and no error callback fired.
    EXPECT_EQ(rx.messages, (QStringList{QString(12, 'k'), "flush"}));
    EXPECT_TRUE(rx.errors.isEmpty());
}

TEST(MailSlot, BurstArrivesInOrderOnePerStepInTheMainThread)
{
    Receiver rx("Burst");
    int nested = 0;
    int depth = 0;
    // depth rises on entry and falls on exit, so nested counts any delivery made while a handler
    // is still running.
    rx.mail.OnMessageAvail = [&](QObject*, const QString& msg) {
        if (++depth > 1) ++nested;
        if (QThread::currentThread() != rx.mail.thread()) ++rx.offThread;
        rx.messages << msg;
        QCoreApplication::processEvents(); // a handler that spins the loop still gets no second datagram
        --depth;
    };
    constexpr int count = 1000;
    // The 1000 writes run aside and retry, since this thread must keep reading for them to find
    // room.
    writeAside([] {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(untilTaken([i] { return SendSecureMail(".", "Burst", QString::number(i)); }));
    });
    ASSERT_TRUE(rx.waitFor(count, 120000)) << rx.messages.size();
    // Every payload is checked in place, so any reordering or loss fails the test.
    for (int i = 0; i < count; ++i) ASSERT_EQ(rx.messages[i], QString::number(i));
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(rx.offThread, 0);
}

TEST(MailSlot, FullQueueLosesDatagramsWithoutWaiting)
{
    // A reader whose program does not turn its event loop (stopped, or busy) takes nothing more once
    // its queue is full; writers must not wait for it.
    Receiver rx("Stalled");
    // This thread never turns its event loop during the loop below, so nothing is read and the
    // queue fills.
    const QString text(1000, 's');
    int taken = 0, refused = 0;
    QElapsedTimer clock;
    clock.start();
    while (refused < 5 && taken < 100000) (SendSecureMail(".", "Stalled", text) ? taken : refused)++;
    const qint64 took = clock.elapsed();
    EXPECT_EQ(refused, 5);
    EXPECT_GT(taken, 0);
    // A waiting writer would spend half a second per refusal.
    EXPECT_LT(took, 1000);
    // Everything accepted while stalled is still delivered once the loop turns.
    ASSERT_TRUE(rx.waitFor(taken, 60000)) << rx.messages.size();
}

TEST(MailSlotSecurity, PrivateDirectoryAndSockets)
{
    Receiver rx("Private");
    TfxCommRX window("Private");
    ASSERT_TRUE(window.Listening());
    struct stat dir {};
    ASSERT_EQ(lstat(IpcRuntime::directory().toLocal8Bit().constData(), &dir), 0);
    // The directory must be exactly mode 0700 and owned by the effective user.
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.st_uid, geteuid());
    struct stat sock {};
    ASSERT_EQ(lstat(TmdCustomMailSlot::SocketPath("Private").toLocal8Bit().constData(), &sock), 0);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));
    // No group or other permission bits on either socket, the mailslot's or the TfxCommRX
    // window's.
    EXPECT_EQ(sock.st_mode & 0077, 0u);
    ASSERT_EQ(lstat(TfxCommRX::SocketPath("TApplication", "Private").toLocal8Bit().constData(), &sock), 0);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));
    EXPECT_EQ(sock.st_mode & 0077, 0u);
}

TEST(MailSlotSecurity, DirectoryNotOursAloneIsNotUsed)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString other = TestEnvironment::root() + "/runtime-open";
    QDir().mkpath(other + "/rufwart-ipc");
    // Owner rwx plus read and execute for others, so the directory is not the user's alone.
    QFile::setPermissions(other + "/rufwart-ipc", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther);
    qputenv("XDG_RUNTIME_DIR", other.toLocal8Bit());
    // directory() reports an unusable directory as empty, and both opening and writing fail on
    // that.
    EXPECT_TRUE(IpcRuntime::directory().isEmpty());
    EXPECT_EQ(openFailure(".", "Open").text, "Cannot open mailslot");
    EXPECT_FALSE(WriteMailSlot(".", "Open", "x"));
    // Only EXPECT checks come before this line, so the environment is always restored.
    qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST(MailSlotSecurity, WithoutRuntimeFolderTheUsersOwnIsUsed)
{
    // cron, su or a service start the programs without XDG_RUNTIME_DIR: a fixed name in /tmp could be
    // taken by another user first, so the user's own cache folder holds the sockets then.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString root = TestEnvironment::root();
    qunsetenv("XDG_RUNTIME_DIR");
    struct Case {
        QByteArray cacheHome;
        QString expected;
    };
    // With XDG_CACHE_HOME set, the sockets go under it; without it, they go under $HOME/.cache.
    const Case cases[] = {
        {(root + "/cache-home").toLocal8Bit(), root + "/cache-home/rufwart-ipc"},
        {{}, QString::fromLocal8Bit(qgetenv("HOME")) + "/.cache/rufwart-ipc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        if (c.cacheHome.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", c.cacheHome);
        EXPECT_EQ(IpcRuntime::directory(), c.expected);
        struct stat dir {};
        ASSERT_EQ(lstat(c.expected.toLocal8Bit().constData(), &dir), 0);
        // The fallback directory is created with mode 0700, like the runtime one.
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        Receiver rx("Sessionless");
        ASSERT_TRUE(rx.mail.Active());
        EXPECT_TRUE(TmdCustomMailSlot::SocketPath("Sessionless").startsWith(c.expected));
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (cache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cache);
}

TEST(MailSlotSecurity, HostileDatagramsAreSurvived)
{
    Receiver rx("Hostile");
    // A fixed seed makes the noise the same on every run.
    QRandomGenerator random(7);
    int sent = 0;
    const QByteArray invalidUtf8 = "\xC3\x28\xFF\xFE\x80 Gr\xFC\xDF"
                                   "e";
    const QByteArray huge(150 * 1024, 'H');
    writeAside([&] {
        for (int i = 0; i < 2000; ++i) {
            QByteArray noise(random.bounded(0, 300), Qt::Uninitialized);
            for (char& c : noise) c = static_cast<char>(random.bounded(256));
            // Skipping noise that happens to form a valid frame means each accepted noise write
            // should raise exactly one error.
            if (SecureFrameValid(noise)) continue; // leaves only datagrams that must fail the check
            // sent adds 1 for each write the socket accepted, so refused writes are not counted as
            // errors.
            sent += WriteMailSlot(".", "Hostile", noise);
        }
        const auto writeWhenRoom = [](const QByteArray& datagram) {
            return untilTaken([&] { return WriteMailSlot(".", "Hostile", datagram); });
        };
        EXPECT_TRUE(writeWhenRoom(BuildSecureFrame(1, invalidUtf8)));
        EXPECT_TRUE(writeWhenRoom(BuildSecureFrame(2, huge)));
        // The same 150 KiB without a frame is the one error added to sent at the check below.
        EXPECT_TRUE(writeWhenRoom(huge));
        EXPECT_FALSE(
            WriteMailSlot(".", "Hostile", QByteArray(4 * 1024 * 1024, 'X'))); // past what a socket takes
    });
    flushThrough(rx);
    // The three messages are the two valid frames and "flush".
    EXPECT_EQ(rx.errors.size(), sent + 1);
    ASSERT_EQ(rx.messages.size(), 3);
    EXPECT_EQ(rx.messages[0], "\u00C3(\u00FF\u00FE\u20AC Gr\u00FC\u00DFe"); // not UTF-8: read as Windows-1252
    // The 150 KiB payload arrives whole.
    EXPECT_EQ(rx.messages[1].size(), huge.size());
}
