/*
 * Support for the journal tests. The free functions start helper programs and wait for them while
 * the event loop keeps running, so the window in this process can answer them. The fixture gives
 * each test a fresh installation directory with an empty server program file, writes messages into
 * it through TNachricht, and builds the journal window over it. OpenJournal replaces any open
 * window and returns once the first load's status text appears; TearDown closes the window.
 * Column, Images and RowOf read the window's list, so they need an open journal.
 */
#include "JournalFixture.h"

#include "../audio/AlsaFileDevice.h"

#include "config/ABConsts.h"
#include "journal/jrnview.h"
#include "store/MessageOwner.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QProcess>

int runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) return -1;
    // The wait goes through waitUntil instead of a blocking wait, so queued events still reach the
    // window. A program that fails to start or does not exit normally gives -1.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int sendNotice(const QString& command, const QString& group)
{
    return runProgram(QStringLiteral(NOTICE_SENDER_PATH), {command, group});
}

bool reloadByNotice(TfrmJournal& journal, const QString& group)
{
    int reloads = 0;
    // The lambda holds the local counter by reference, so the connection must be dropped before
    // returning; otherwise a later reset would write through a dangling reference.
    const QMetaObject::Connection counting =
        QObject::connect(journal.model, &QAbstractItemModel::modelReset, [&] { ++reloads; });
    // This short-circuits: when the sender does not exit with 0, no reload is awaited.
    const bool reloaded = sendNotice(QStringLiteral("Actualize"), group) == 0 && waitUntil([&] { return reloads > 0; });
    QObject::disconnect(counting);
    return reloaded;
}

int runStoreActor(const QStringList& arguments)
{
    return runProgram(QStringLiteral(STORE_ACTOR_PATH), arguments);
}

void JournalFixture::SetUp()
{
    // Before any device is opened: ALSA reads its configuration once.
    AlsaFileDevice::install();
    install = TestEnvironment::freshInstallDir();
    programPath = install + ABConsts::JournalProgramFile;
    // Opening for writing creates the server's program file and leaves it empty; the assertion
    // ends SetUp when the file cannot be made.
    QFile server(install + ABConsts::ServerProgramFile);
    ASSERT_TRUE(server.open(QIODevice::WriteOnly));
}

void JournalFixture::TearDown()
{
    CloseJournal();
}

std::unique_ptr<HoldingProcess> JournalFixture::RunningCall(const QString& msgFile)
{
    // For example, …/AB2612051.MSG gives …/AB2612051.WAV, the recording the child process holds.
    const QString wav = QString(msgFile).replace(".MSG", ".WAV");
    return std::make_unique<HoldingProcess>([wav] {
        static TMessageOwner owner; // held until the process dies
        return owner.Hold(wav);
    });
}

QString JournalFixture::AddMessage(const SampleMessage& sample)
{
    TNachricht msg(install);
    msg.Datum = sample.datum;
    // Every message lasts 42 seconds, which the tests read back as "00:00:42".
    msg.Dauer = QTime(0, 0, 42);
    msg.Anrufer = sample.anrufer;
    msg.Nummer = sample.nummer;
    msg.Leitung = sample.group;
    msg.MSN = sample.msn;
    msg.Aufgenommen = sample.aufgenommen;
    msg.Entgegengenommen = sample.entgegengenommen;
    msg.Abgelehnt = sample.abgelehnt;
    msg.Neu = sample.neu;
    EXPECT_TRUE(msg.SaveInGroup(sample.group));
    if (sample.memo) {
        // The memo is attached only after the save succeeds, to the message just written.
        msg.AttachMemo();
        QFile memo(msg.MemoFile);
        EXPECT_TRUE(memo.open(QIODevice::WriteOnly));
        memo.write("Bitte zurückrufen");
    }
    return msg.MsgFile;
}

TfrmJournal& JournalFixture::OpenJournal()
{
    // Any previous window is destroyed first, so at most one journal exists per fixture.
    CloseJournal();
    journal = std::make_unique<TfrmJournal>(programPath, dialogs);
    journal->resize(900, 400);
    journal->show();
    // The first load is posted once the window is up.
    EXPECT_TRUE(waitUntil([&] { return journal->StatusText().contains(QStringLiteral("Nachrichten neu")); }));
    return *journal;
}

void JournalFixture::CloseJournal()
{
    // With no window this does nothing, so TearDown and repeated calls are harmless.
    if (!journal) return;
    journal->close();
    journal.reset();
}

QStringList JournalFixture::Column(int text) const
{
    QStringList texts;
    for (const TJournalRow& row : journal->list.rows()) texts << journal->list.Text(row, text);
    return texts;
}

QList<int> JournalFixture::Images() const
{
    QList<int> images;
    for (const TJournalRow& row : journal->list.rows()) images << row.image;
    return images;
}

int JournalFixture::RowOf(const QString& msgFile) const
{
    return journal->list.IndexOf(msgFile);
}
