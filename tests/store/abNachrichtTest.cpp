/*
 * Tests for the TNachricht message store: how new messages are named, the exact bytes a ".MSG"
 * file gets, what a load accepts from other writers, group listings with their memos, and copying,
 * deleting, counting and concurrent rewriting. Each fixture test gets a fresh installation
 * directory and a clock pinned to callTime, so names, dates and recording lengths are predictable.
 * storedFields and allFields turn a record into string lists, so two records compare in a single
 * check with a readable difference. loadWays runs a check through both load paths, loading alone
 * and loading from a listing, to show they agree.
 */
#include "store/abNachricht.h"

#include "config/Tools.h"
#include "platform/Clock.h"
#include "support/TestEnvironment.h"
#include "support/WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <algorithm>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// "Now" for every fixture test, so a new record's Datum is this value and its name starts with
// AB261205 (year 26, month 12, day 05).
const QDateTime callTime(QDate(2026, 12, 5), QTime(22, 7, 15));

class MessageStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory per test, so numbering in every group starts again at 1.
        install = TestEnvironment::freshInstallDir();
        Clock::set(callTime);
    }
    // Gives the real clock back, so tests run after this one are not pinned to callTime.
    void TearDown() override { Clock::useSystemTime(); }

    // install ends in "/" already, so only "Nachrichten/" and the group need adding.
    QString groupDir(const QString& group) const { return install + "Nachrichten/" + group + '/'; }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // The file's directory is prepared first, because tests seed groups the store has not yet
        // created, such as "Büro" or "Ascii".
        ForceDirectories(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only the open is asserted; a short write is not checked here.
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty array, which keeps comparisons of
        // contents simple.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A message as the server fills it at call start.
    TNachricht newCall(const QString& group = "Privat") const
    {
        TNachricht msg(install);
        // The umlauts matter: the writer puts them as single Windows-1252 bytes, which
        // WritesTheLinesInTheirOrder checks byte for byte.
        msg.Anrufer = QString::fromUtf8("Jürgen Müller");
        msg.Nummer = "0711123456";
        msg.Leitung = group;
        msg.MSN = "4711";
        return msg;
    }

    QString install;
};

// Every field the ".MSG" file stores, for comparing two records.
QStringList storedFields(const TNachricht& m)
{
    // The ten values a ".MSG" holds; booleans become numbers and times ISO strings, so a mismatch
    // shows which field differs.
    return {m.Datum.toString(Qt::ISODate), m.Dauer.toString(Qt::ISODate), m.Anrufer, m.Nummer, m.Leitung,
            m.MSN, QString::number(m.Aufgenommen), QString::number(m.Entgegengenommen),
            QString::number(m.Abgelehnt), QString::number(m.Neu)};
}

QStringList allFields(const TNachricht& m)
{
    // Adds the values a load derives rather than reads (companion paths, start time, memo
    // presence, directory, file time), so a test can prove that a failed load left the record
    // entirely unchanged.
    return storedFields(m) << m.StartTime.toString(Qt::ISODateWithMs) << m.WavFile << m.MemoFile
                           << QString::number(m.HasMemo) << m.MessageDir << m.MsgFile
                           << m.FileTime.toString(Qt::ISODateWithMs);
}

// The two ways of loading a message of a group: alone, and from a listing of the group.
struct LoadWay {
    const char* name;
    // A plain function pointer is enough, as neither lambda captures anything.
    bool (*load)(TNachricht& msg, const QString& group, const QString& file);
};
const LoadWay loadWays[] = {
    {"alone",
     [](TNachricht& msg, const QString& group, const QString& file) { return msg.LoadFromGroup(group, file); }},
    {"listed",
     [](TNachricht& msg, const QString& group, const QString& file) {
         // The listing is rebuilt on every call, so it sees the file exactly as the test just
         // wrote it.
         return msg.LoadListed(msg.ListMessages(group), file);
     }},
};

} // namespace

TEST_F(MessageStore, NewMessageStartsEmptyWithUnknownNumber)
{
    TNachricht msg(install);
    // The message directory is the installation directory plus "Nachrichten/".
    EXPECT_EQ(msg.MessageDir, install + "Nachrichten/");
    EXPECT_EQ(msg.Nummer, "<unbekannt>");
    EXPECT_EQ(msg.Datum, callTime);
    EXPECT_EQ(msg.Dauer, QTime(0, 0));
    EXPECT_TRUE(msg.MsgFile.isEmpty());
    EXPECT_FALSE(msg.Neu || msg.Aufgenommen || msg.Entgegengenommen || msg.Abgelehnt || msg.HasMemo);
    // An installation directory given with its trailing "/" gets no second one.
    EXPECT_EQ(TNachricht(install.chopped(1)).MessageDir, msg.MessageDir);
}

TEST_F(MessageStore, NamesTakeTheFirstFreeNumberOfTheDay)
{
    // Ten saves in a row take 1 to 10 with no zero padding, so the tenth is AB26120510.MSG.
    for (int n = 1; n <= 10; ++n) {
        TNachricht msg = newCall();
        ASSERT_TRUE(msg.SaveInGroup("Privat"));
        EXPECT_EQ(msg.MsgFile, groupDir("Privat") + QStringLiteral("AB261205%1.MSG").arg(n));
    }
    EXPECT_EQ(TNachricht(install).ListMessageFiles("Privat").size(), 10);

    // Only ".MSG" names are taken: a recording left with the next number does not count, a gap is
    // filled, and another day starts again at 1.
    writeFile(groupDir("Büro") + "AB2612053.WAV", "RIFF");
    // Büro holds 1, 2 and 5 as ".MSG" plus a stray 3 as ".WAV": the WAV does not block 3, the gap
    // takes 3 and 4, and 5 is taken, so the third save gets 6.
    writeFile(groupDir("Büro") + "AB2612051.MSG", "");
    writeFile(groupDir("Büro") + "AB2612052.MSG", "");
    writeFile(groupDir("Büro") + "AB2612055.MSG", "");
    const QString expected[] = {"AB2612053.MSG", "AB2612054.MSG", "AB2612056.MSG"};
    for (const QString& name : expected) {
        TNachricht msg = newCall("Büro");
        msg.SaveInGroup("Büro");
        EXPECT_EQ(QFileInfo(msg.MsgFile).fileName(), name);
    }
    TNachricht nextDay = newCall("Büro");
    // The date part of the name follows Datum and not the clock, so 2027-01-02 starts at
    // AB2701021.MSG.
    nextDay.Datum = QDateTime(QDate(2027, 1, 2), QTime(0, 0, 1));
    nextDay.SaveInGroup("Büro");
    EXPECT_EQ(QFileInfo(nextDay.MsgFile).fileName(), "AB2701021.MSG");
}

TEST_F(MessageStore, WritesTheLinesInTheirOrder)
{
    struct Case {
        QDateTime datum;
        bool aufgenommen, entgegengenommen, abgelehnt, neu;
        // Expected bytes: CRLF line ends, the six key lines in fixed order, then only the flags
        // that are true, as bare names in a fixed order, whatever the order they were set in.
        const char* expected;
    } cases[] = {
        {callTime, false, false, false, false,
         "Datum=05.12.2026 22:07:15\r\nDauer=00:00:42\r\nAnrufer=J\xFCrgen M\xFCller\r\nNummer=0711123456\r\n"
         "Leitung=Privat\r\nMSN=4711\r\n"},
        {callTime, true, true, true, true,
         "Datum=05.12.2026 22:07:15\r\nDauer=00:00:42\r\nAnrufer=J\xFCrgen M\xFCller\r\nNummer=0711123456\r\n"
         "Leitung=Privat\r\nMSN=4711\r\nAufgenommen\r\nEntgegengenommen\r\nAbgelehnt\r\nNeu\r\n"},
        {callTime, false, false, true, true,
         "Datum=05.12.2026 22:07:15\r\nDauer=00:00:42\r\nAnrufer=J\xFCrgen M\xFCller\r\nNummer=0711123456\r\n"
         "Leitung=Privat\r\nMSN=4711\r\nAbgelehnt\r\nNeu\r\n"},
        // A call at midnight sharp shows the date alone.
        {QDateTime(QDate(2026, 12, 6), QTime(0, 0)), true, false, false, false,
         "Datum=06.12.2026\r\nDauer=00:00:42\r\nAnrufer=J\xFCrgen M\xFCller\r\nNummer=0711123456\r\n"
         "Leitung=Privat\r\nMSN=4711\r\nAufgenommen\r\n"},
    };
    for (const Case& c : cases) {
        TNachricht msg = newCall();
        msg.Datum = c.datum;
        msg.Dauer = QTime(0, 0, 42);
        msg.Aufgenommen = c.aufgenommen;
        msg.Entgegengenommen = c.entgegengenommen;
        msg.Abgelehnt = c.abgelehnt;
        msg.Neu = c.neu;
        // Each case saves as a new message with the next number, so each reads back its own file.
        ASSERT_TRUE(msg.SaveInGroup("Privat"));
        EXPECT_EQ(readFile(msg.MsgFile), QByteArray(c.expected));
    }
}

TEST_F(MessageStore, ReadsWhatOtherWritersPutThere)
{
    struct Case {
        const char* name;
        QByteArray file;
        bool loads;
        QDateTime datum;
        QTime dauer;
        QString anrufer, nummer;
        // loads false means the load must fail; the other values are then unused.
        bool neu;
    } cases[] = {
        {"lower-case keys and flags", "datum=05.12.2026 22:07:15\r\ndauer=00:00:42\r\nnummer=0711\r\nneu\r\n", true,
         callTime, QTime(0, 0, 42), "", "0711", true},
        {"missing number reads empty", "Datum=05.12.2026 22:07:15\r\nDauer=00:00:00\r\n", true, callTime,
         QTime(0, 0), "", "", false},
        {"empty date is day 0", "Datum=\r\nDauer=\r\nNummer=1\r\n", true,
         QDateTime(QDate(1899, 12, 30), QTime(0, 0)), QTime(0, 0), "", "1", false},
        {"blank date is day 0", "Datum=   \r\nNummer=1\r\n", true, QDateTime(QDate(1899, 12, 30), QTime(0, 0)),
         QTime(0, 0), "", "1", false},
        {"date alone is midnight", "Datum=06.12.2026\r\n", true, QDateTime(QDate(2026, 12, 6), QTime(0, 0)),
         QTime(0, 0), "", "", false},
        {"first line of a key counts, value after the first =",
         "Anrufer=A=B\r\nAnrufer=C\r\nDatum=05.12.2026 22:07:15\r\nNeu=1\r\n", true, callTime, QTime(0, 0),
         "A=B", "", false},
        {"flag anywhere, LF line ends", "Neu\nDatum=05.12.2026 22:07:15\nNummer=0711\n", true, callTime,
         QTime(0, 0), "", "0711", true},
        {"UTF-8 file", "Datum=05.12.2026 22:07:15\r\nAnrufer=J\xC3\xBCrgen \xE2\x98\x8E\r\n", true, callTime,
         QTime(0, 0), QString::fromUtf8("Jürgen ☎"), "", false},
        {"UTF-8 file, a control character", "Datum=05.12.2026 22:07:15\r\nAnrufer=J\xC3\xBCrgen \xC2\x80\r\n", true,
         callTime, QTime(0, 0), QString::fromUtf8("Jürgen \u0080"), "", false},
        {"Windows-1252 file", "Datum=05.12.2026 22:07:15\r\nAnrufer=J\xFCrgen \x80\r\n", true, callTime, QTime(0, 0),
         QString::fromUtf8("Jürgen €"), "", false},
        {"marked UTF-8, CR line ends", "\xEF\xBB\xBFNummer=\xC3\xA4\rDatum=05.12.2026 22:07:15\rNEU\r", true, callTime,
         QTime(0, 0), "", QString::fromUtf8("ä"), true},
        {"flag with a blank is no flag", "Datum=05.12.2026 22:07:15\r\nNeu \r\n", true, callTime, QTime(0, 0),
         "", "", false},
        {"unreadable date", "Datum=gestern\r\nNeu\r\n", false, {}, {}, "", "", false},
        {"unreadable duration", "Datum=05.12.2026 22:07:15\r\nDauer=lang\r\nNeu\r\n", false, {}, {}, "", "", false},
    };
    // One record loading file after file, as a list is filled, reads each as a fresh one does.
    TNachricht reused[std::size(loadWays)] = {TNachricht(install), TNachricht(install)};
    // Every case rewrites the same AB2612051.MSG with a memo beside it and loads it by both ways,
    // into a fresh record and into a reused one.
    for (const Case& c : cases) {
        for (size_t w = 0; w < std::size(loadWays); ++w) {
            const LoadWay& way = loadWays[w];
            const QString path = groupDir("Privat") + "AB2612051.MSG";
            writeFile(path, c.file);
            writeFile(groupDir("Privat") + "AB2612051.TXT", "memo");
            TNachricht msg(install);
            SCOPED_TRACE(way.name);
            EXPECT_EQ(way.load(msg, "Privat", "AB2612051.MSG"), c.loads) << c.name;
            EXPECT_EQ(msg.MsgFile, path) << c.name;
            // The reused record held the previous case's values; equal stored fields show that
            // nothing from an earlier file survives where the new file lacks a line, e.g. Anrufer
            // after the UTF-8 cases.
            EXPECT_EQ(way.load(reused[w], "Privat", "AB2612051.MSG"), c.loads) << c.name;
            // A failed load is only checked for its result here; what it leaves in the record is
            // tested separately.
            if (!c.loads) continue;
            EXPECT_EQ(storedFields(reused[w]), storedFields(msg)) << c.name;
            EXPECT_EQ(msg.Datum, c.datum) << c.name;
            EXPECT_EQ(msg.Dauer, c.dauer) << c.name;
            EXPECT_EQ(msg.Anrufer, c.anrufer) << c.name;
            EXPECT_EQ(msg.Nummer, c.nummer) << c.name;
            EXPECT_EQ(msg.Neu, c.neu) << c.name;
            // The memo is found from the ".TXT" beside the message, not from anything in the file.
            EXPECT_TRUE(msg.HasMemo) << c.name;
            EXPECT_EQ(msg.WavFile, groupDir("Privat") + "AB2612051.WAV") << c.name;
            EXPECT_EQ(msg.MemoFile, groupDir("Privat") + "AB2612051.TXT") << c.name;
            // FileTime is the message file's own modification time.
            EXPECT_EQ(msg.FileTime, QFileInfo(path).lastModified()) << c.name;
        }
    }
}

TEST_F(MessageStore, UnreadableDurationKeepsTheDateReadBeforeIt)
{
    // The duration line comes after the date and before Anrufer.
    writeFile(groupDir("Privat") + "AB2612051.MSG", "Datum=01.02.2026 03:04:05\r\nDauer=lang\r\nAnrufer=X\r\n");
    TNachricht msg = newCall();
    EXPECT_FALSE(msg.LoadFromGroup("Privat", "AB2612051.MSG"));
    // A failed load is not all-or-nothing: the date parsed before the bad duration stays, while
    // Anrufer, after it, keeps the value from newCall.
    EXPECT_EQ(msg.Datum, QDateTime(QDate(2026, 2, 1), QTime(3, 4, 5)));
    EXPECT_EQ(msg.Anrufer, QString::fromUtf8("Jürgen Müller"));
}

// A listing names the group's message files in the order ListMessageFiles gives, and tells each one's
// memo as a look at the file itself would: links followed, anything but a regular file no memo.
TEST_F(MessageStore, ListingTellsMessagesAndMemosAsTheFilesDo)
{
    const QString dir = groupDir("Privat");
    // Lower case, a two-digit number and non-ASCII stems are all listed; memo cases below pair
    // with these.
    const QStringList messages = {"AB2612051.MSG", "AB2612052.MSG", "AB2612053.MSG", "AB2612054.MSG",
                                  "ab2612055.msg", "AB2612056.MSG", "AB26120510.MSG",
                                  QString::fromUtf8("ABä.MSG"), QString::fromUtf8("AB😀.MSG"),
                                  QString::fromUtf8("ABＡ.MSG")};
    for (const QString& name : messages) writeFile(dir + name, "Datum=05.12.2026 22:07:15\r\n");
    writeFile(dir + "AB2612051.TXT", "memo");                  // a memo
    writeFile(install + "elsewhere.txt", "memo");
    // A link to an existing file counts as a memo, a dangling link (next line) does not.
    QFile::link(install + "elsewhere.txt", dir + "AB2612052.TXT"); // a link to one
    QFile::link(install + "missing.txt", dir + "AB2612053.TXT");   // a link to nothing
    QDir().mkpath(dir + "AB2612054.TXT");                          // no file
    // The memo's stem must match the message name as written, here lower case, while ".TXT" stays
    // upper case.
    writeFile(dir + "ab2612055.TXT", "memo");                  // the name's own stem
    writeFile(dir + "AB2612056.txt", "memo");                  // not ".TXT"
    writeFile(dir + "AB2612057.WAV", "RIFF");
    // Neither a ".WAV" nor a name not starting with "AB" is listed.
    writeFile(dir + "XY2612058.MSG", "Neu\r\n");

    TNachricht msg(install);
    const TMessageListing listing = msg.ListMessages("Privat");
    // The expected order is QString's own ordering by UTF-16 code units.
    QStringList byQString = messages;
    std::sort(byQString.begin(), byQString.end());
    EXPECT_EQ(listing.Names, byQString);
    EXPECT_EQ(msg.ListMessageFiles("Privat"), byQString);
    // Names of ASCII alone are sorted another way, to the same order.
    QStringList ascii = {"AB2.MSG", "AB10.MSG", "ab1.msg", "AB_1.MSG", "ABa.MSG", "AB~.MSG", "AB1.MSG"};
    // Long names alike in their first 16 bytes: a name of 16 comes before the longer ones it begins.
    for (char k = '0'; k <= '7'; ++k)
        ascii << QStringLiteral("AB261205123%1.MSG").arg(k) << QStringLiteral("AB261205123%1.MSG.MSG").arg(k)
              << QStringLiteral("AB261205123%1.MSGa.MSG").arg(k) << QStringLiteral("AB261205123%1.MSF.MSG").arg(k);
    // Each group of four shares the 16-character name AB261205123k.MSG as a prefix, and the sort
    // must put that short one first.
    for (const QString& name : ascii) writeFile(groupDir("Ascii") + name, "");
    std::sort(ascii.begin(), ascii.end());
    EXPECT_EQ(msg.ListMessages("Ascii").Names, ascii);

    // Only 2051 (regular file), 2052 (link to a file) and ab2612055 (own-stem memo) have memos.
    const QStringList withMemo = {"AB2612051.MSG", "AB2612052.MSG", "ab2612055.msg"};
    for (const QString& name : messages) {
        EXPECT_EQ(listing.HasMemo(name), withMemo.contains(name)) << name.toStdString();
        TNachricht alone(install);
        ASSERT_TRUE(alone.LoadFromGroup("Privat", name)) << name.toStdString();
        ASSERT_TRUE(msg.LoadListed(listing, name)) << name.toStdString();
        // Loading from the listing must give every field, memo and file time included, exactly as
        // loading the file alone does.
        EXPECT_EQ(allFields(msg), allFields(alone)) << name.toStdString();
    }
    // A name with a path part is refused even though it leads back to a listed file.
    EXPECT_FALSE(msg.LoadListed(listing, "../Privat/AB2612051.MSG"));
    // An embedded NUL must not shorten the name to a listed one; the next line tries the same with
    // a non-ASCII character after the NUL.
    EXPECT_FALSE(msg.LoadListed(listing, QStringLiteral("AB2612051.MSG") + QChar(0) + "x")); // not a shorter name
    EXPECT_FALSE(msg.LoadListed(listing, QStringLiteral("AB2612051.MSG") + QChar(0) + QChar(0xE4)));
    EXPECT_FALSE(msg.LoadFromGroup("Privat", QStringLiteral("AB2612051.MSG") + QChar(0) + "x"));
    // A group name leaving the message directory lists nothing, and nothing can be loaded from
    // that listing.
    const TMessageListing outside = msg.ListMessages("../Privat");
    EXPECT_TRUE(outside.Names.isEmpty());
    EXPECT_FALSE(msg.LoadListed(outside, "AB2612051.MSG"));
}

TEST_F(MessageStore, MissingOrForeignFileLeavesTheRecordUntouched)
{
    TNachricht msg = newCall();
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    const QStringList before = allFields(msg);
    // Four unloadable names: 2058 does not exist, 2059 is a directory, 20510 is one byte over 1
    // MiB, and 20511 is a named pipe.
    QDir().mkpath(groupDir("Privat") + "AB2612059.MSG");
    writeFile(groupDir("Privat") + "AB26120510.MSG", QByteArray((1 << 20) + 1, 'x'));
    ASSERT_EQ(mkfifo(QFile::encodeName(groupDir("Privat") + "AB26120511.MSG").constData(), 0600), 0);
    for (const LoadWay& way : loadWays) {
        for (const char* name : {"AB2612058.MSG", "AB2612059.MSG", "AB26120510.MSG", "AB26120511.MSG"}) {
            EXPECT_FALSE(way.load(msg, "Privat", name)) << way.name << ' ' << name;
            // Unlike a bad line inside a readable file, these fail before any field is touched.
            EXPECT_EQ(allFields(msg), before) << way.name << ' ' << name;
        }
    }
    // The only real message was saved without Neu, so 0 is the expected count.
    EXPECT_EQ(msg.CountNew("Privat"), 0); // and does not wait on the pipe
}

TEST_F(MessageStore, WrittenAndReadBackAgreesInEveryStoredField)
{
    struct Case {
        QString anrufer;
        // utf8 says whether the name is expected as UTF-8 in the file: German letters fit
        // Windows-1252, but Ł, Ż and ☎ do not.
        bool utf8;
    } cases[] = {
        {QString::fromUtf8("Jürgen Müller-Weiß"), false},
        {QString::fromUtf8("Łukasz Żółw ☎"), true},
        {"", false},
    };
    for (const Case& c : cases) {
        TNachricht msg = newCall();
        msg.Anrufer = c.anrufer;
        msg.Leitung = QString::fromUtf8("Büro");
        msg.StartRecording();
        // With the pinned clock, 42000 ms between start and stop gives a Dauer of exactly 42
        // seconds.
        Clock::advance(42000);
        msg.StopRecording();
        msg.Entgegengenommen = true;
        ASSERT_TRUE(msg.SaveInGroup(msg.Leitung));
        // For a Windows-1252 name its UTF-8 bytes must be absent; the empty name is contained
        // trivially.
        EXPECT_EQ(readFile(msg.MsgFile).contains(c.anrufer.toUtf8()), c.utf8 || c.anrufer.isEmpty());

        TNachricht back(install);
        ASSERT_TRUE(back.Load(msg.MsgFile));
        EXPECT_EQ(storedFields(back), storedFields(msg));
        EXPECT_EQ(back.Dauer, QTime(0, 0, 42));
        EXPECT_EQ(back.WavFile, msg.WavFile);
        EXPECT_EQ(back.MemoFile, msg.MemoFile);
        EXPECT_EQ(back.FileTime, msg.FileTime);
    }
}

TEST_F(MessageStore, LineBreaksInAValueCannotForgeLines)
{
    TNachricht msg = newCall();
    msg.Anrufer = "Eve\r\nNeu\r\nAbgelehnt";
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    TNachricht back(install);
    ASSERT_TRUE(back.Load(msg.MsgFile));
    EXPECT_FALSE(back.Neu || back.Abgelehnt);
    // Each CR and LF becomes one space, so "\r\n" turns into two spaces and no forged "Neu" line
    // appears.
    EXPECT_EQ(back.Anrufer, "Eve  Neu  Abgelehnt");
}

TEST_F(MessageStore, BlankFileNameIsNeverWritten)
{
    for (const char* name : {"", "   "}) {
        TNachricht msg = newCall();
        msg.MsgFile = name;
        EXPECT_FALSE(msg.Save()) << '"' << name << '"';
    }
    // Neither the message directory nor any stray file may appear in the installation directory.
    EXPECT_FALSE(QDir(install + "Nachrichten").exists());
    EXPECT_TRUE(QDir(install).entryList(QDir::Files).isEmpty());
}

TEST_F(MessageStore, FailedRewriteLeavesTheOldFileWhole)
{
    TNachricht msg = newCall();
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    const QByteArray before = readFile(msg.MsgFile);
    // The rewrite grows by about 400 bytes plus flag lines, so it cannot fit in the old size plus
    // 20.
    msg.Anrufer = QString(400, 'x');
    msg.StartRecording();
    {
        // The limit holds only inside this block, so the checks below run without it.
        FileSizeLimit limit(before.size() + 20);
        EXPECT_FALSE(msg.Save());
    }
    EXPECT_EQ(readFile(msg.MsgFile), before);
    // Beside the old contents, no temporary file of the failed rewrite may be left in the group.
    EXPECT_EQ(QDir(groupDir("Privat")).entryList(QDir::Files), QStringList{"AB2612051.MSG"});
}

TEST_F(MessageStore, CountNewCountsReadableNewMessagesAndLeavesTheRecordAlone)
{
    // The save result is not checked; later counts show whether it worked.
    auto store = [&](const QString& group, bool neu) {
        TNachricht msg = newCall(group);
        msg.Neu = neu;
        msg.SaveInGroup(group);
    };
    store("Privat", true);
    store("Privat", true);
    store("Privat", false);
    store(QString::fromUtf8("Büro"), true);
    QDir().mkpath(groupDir("Leer"));
    // Seeded files: 2059 fails to load, 2058 is no ".MSG", ab2612057 counts despite its case, 2056
    // has a lower-case flag after a BOM with CR ends, and 2055 has only near-misses of the flag
    // line.
    writeFile(groupDir("Privat") + "AB2612059.MSG", "Datum=kaputt\r\nNeu\r\n"); // does not load
    writeFile(groupDir("Privat") + "AB2612058.WAV", "Neu\r\n");                 // no message
    writeFile(groupDir("Privat") + "ab2612057.msg", "Neu\r\n");                 // the mask ignores case
    writeFile(groupDir("Privat") + "AB2612056.MSG", "\xEF\xBB\xBFneu\rDatum=\r"); // a flag in any case
    writeFile(groupDir("Privat") + "AB2612055.MSG", "Datum=\nNeu=ja\nNeuer\n Neu\n"); // no flag line

    TNachricht shown(install);
    ASSERT_TRUE(shown.LoadFromGroup("Privat", "AB2612053.MSG"));
    shown.Anrufer = "unsaved change";
    TNachricht fresh = newCall(); // no file yet
    const QStringList shownBefore = allFields(shown);
    const QStringList freshBefore = allFields(fresh);

    // Privat counts 2051, 2052, ab2612057 and 2056, so 4; 2053 was saved without Neu.
    EXPECT_EQ(shown.CountNew("Privat"), 4);
    EXPECT_EQ(shown.CountNew(QString::fromUtf8("Büro")), 1);
    // A blank group means all groups: 4 in Privat plus 1 in Büro gives 5; an empty or missing
    // group gives 0.
    EXPECT_EQ(fresh.CountNew("  "), 5);
    EXPECT_EQ(fresh.CountNew("Leer"), 0);
    EXPECT_EQ(fresh.CountNew("fehlt"), 0);
    // Counting reads the files only: the unsaved change and the unsaved record are untouched.
    EXPECT_EQ(allFields(shown), shownBefore);
    EXPECT_EQ(allFields(fresh), freshBefore);
    // Groups come back sorted, including the empty "Leer".
    EXPECT_EQ(TNachricht(install).ListGroups(),
              (QStringList{QString::fromUtf8("Büro"), "Leer", "Privat"}));
}

TEST_F(MessageStore, RecordingLengthAndElapsedUnits)
{
    TNachricht msg = newCall();
    // Stopping without a start leaves the length at zero.
    msg.StopRecording(); // nothing recorded
    EXPECT_EQ(msg.Dauer, QTime(0, 0));
    msg.StartRecording();
    EXPECT_TRUE(msg.Neu && msg.Aufgenommen);
    EXPECT_EQ(msg.StartTime, callTime);

    // Units of 1/100000 day (864 ms), halves to even.
    struct Case {
        qint64 ms;
        qint64 units;
    } cases[] = {{0, 0}, {431, 0}, {432, 0}, {433, 1}, {864, 1}, {1296, 2}, {2160, 2}, {42500, 49}};
    for (const Case& c : cases) {
        Clock::set(callTime.addMSecs(c.ms));
        EXPECT_EQ(msg.RecordingElapsed(), c.units) << c.ms;
    }
    // 3723 seconds is 1 h 2 min 3 s.
    Clock::set(callTime.addSecs(3723));
    msg.StopRecording();
    EXPECT_EQ(msg.Dauer, QTime(1, 2, 3));
    // A clock behind the start gives zero, never a negative length.
    Clock::set(callTime.addSecs(-5));
    msg.StopRecording();
    EXPECT_EQ(msg.Dauer, QTime(0, 0));
}

TEST_F(MessageStore, CallerAndLineTexts)
{
    struct Case {
        // Two spaces separate name and number in parentheses; a blank name leaves the number
        // alone, and blank values add nothing.
        QString anrufer, nummer, leitung, msn, callerText, lineText;
    } cases[] = {
        {"Anna", "0711", "Privat", "4711", "Anna  (0711)", "Privat  (4711)"},
        {"", "0711", "Privat", "", "0711", "Privat"},
        {"   ", "", "Privat", "  ", "", "Privat"},
    };
    for (const Case& c : cases) {
        TNachricht msg(install);
        msg.Anrufer = c.anrufer;
        msg.Nummer = c.nummer;
        msg.Leitung = c.leitung;
        msg.MSN = c.msn;
        EXPECT_EQ(msg.CallerText(), c.callerText);
        EXPECT_EQ(msg.LineText(), c.lineText);
    }
}

TEST_F(MessageStore, SaveInGroupCarriesRecordingAndMemoAlong)
{
    const QString elsewhere = install + "tmp/";
    writeFile(elsewhere + "rec.WAV", "RIFF-audio");
    writeFile(elsewhere + "rec.TXT", "memo text");
    TNachricht msg = newCall();
    msg.WavFile = elsewhere + "rec.WAV";
    msg.MemoFile = elsewhere + "rec.TXT";
    msg.Aufgenommen = true;
    msg.HasMemo = true;
    // A stale recording under the target name is replaced by the one being carried along.
    writeFile(groupDir("Privat") + "AB2612051.WAV", "stale"); // overwritten
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    EXPECT_EQ(readFile(groupDir("Privat") + "AB2612051.WAV"), "RIFF-audio");
    EXPECT_EQ(readFile(groupDir("Privat") + "AB2612051.TXT"), "memo text");
}

TEST_F(MessageStore, CopyToDirectoryTakesCompanionsIntoANewDirectory)
{
    TNachricht msg = newCall();
    msg.StartRecording();
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    writeFile(msg.WavFile, "RIFF-audio");
    msg.AttachMemo();
    writeFile(msg.MemoFile, "memo text");
    const QStringList before = allFields(msg);

    // The first target has no trailing "/" and does not exist yet; the second already holds an
    // older AB2612051.MSG, which is replaced.
    const QString target = install + "Export/neu";
    writeFile(install + "Export/AB2612051.MSG", "old");
    for (const QString& dir : {target, install + "Export/"}) {
        ASSERT_TRUE(msg.CopyToDirectory(dir)) << dir.toStdString();
        EXPECT_EQ(readFile(AddBackslash(dir) + "AB2612051.MSG"), readFile(msg.MsgFile));
        EXPECT_EQ(readFile(AddBackslash(dir) + "AB2612051.WAV"), "RIFF-audio");
        EXPECT_EQ(readFile(AddBackslash(dir) + "AB2612051.TXT"), "memo text");
        // The record still describes the original, so deleting it afterwards leaves the copy.
        EXPECT_EQ(allFields(msg), before);
    }
    // A copy into its own directory keeps the files.
    ASSERT_TRUE(msg.CopyToDirectory(groupDir("Privat")));
    EXPECT_EQ(readFile(msg.WavFile), "RIFF-audio");
    // DeleteFiles acts on the original's paths, so the exported copy survives and the group ends
    // empty.
    msg.DeleteFiles();
    EXPECT_TRUE(QFileInfo::exists(target + "/AB2612051.WAV"));
    EXPECT_TRUE(QDir(groupDir("Privat")).isEmpty());
}

TEST_F(MessageStore, MemoAttachAndRemove)
{
    TNachricht msg = newCall();
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    writeFile(groupDir("Privat") + "AB2612051.TXT", "old memo");
    // Attaching a memo deletes an existing one at the companion path, so the editor starts blank.
    msg.AttachMemo();
    EXPECT_TRUE(msg.HasMemo);
    EXPECT_EQ(msg.MemoFile, groupDir("Privat") + "AB2612051.TXT");
    EXPECT_FALSE(QFileInfo::exists(msg.MemoFile)); // a new memo replaces the old one
    writeFile(msg.MemoFile, "new memo");
    TNachricht back(install);
    ASSERT_TRUE(back.Load(msg.MsgFile));
    // The loaded record finds the memo only because the file now exists beside the message.
    EXPECT_TRUE(back.HasMemo);

    back.RemoveMemo();
    EXPECT_FALSE(back.HasMemo);
    EXPECT_FALSE(QFileInfo::exists(msg.MemoFile));
}

TEST_F(MessageStore, DeleteFilesRemovesWhatTheRecordClaims)
{
    TNachricht msg = newCall();
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    writeFile(msg.WavFile, "RIFF");
    writeFile(msg.MemoFile, "memo");
    TNachricht claimsNothing(install);
    // Loaded without Aufgenommen, this record claims no recording, so only the message and its
    // memo go and the WAV stays.
    ASSERT_TRUE(claimsNothing.Load(msg.MsgFile)); // not recorded, but the memo exists
    claimsNothing.DeleteFiles();
    EXPECT_EQ(QDir(groupDir("Privat")).entryList(QDir::Files), QStringList{"AB2612051.WAV"});

    msg.Aufgenommen = true;
    // With Aufgenommen set, the remaining recording is deleted too.
    msg.DeleteFiles();
    EXPECT_TRUE(QDir(groupDir("Privat")).isEmpty());
}

// The server files and rewrites messages while the journal lists, reads and counts the same group.
TEST_F(MessageStore, ReaderInAnotherProcessNeverSeesAHalfWrittenMessage)
{
    constexpr int messages = 150;
    // The child writes as the server would; the parent reads as the journal would, both on the
    // same group.
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        bool ok = true;
        for (int i = 0; i < messages; ++i) {
            TNachricht msg = newCall();
            ok &= msg.SaveInGroup("Privat");
            // Each message is saved twice, the second time up to 2980 ü characters longer and with
            // Neu and Aufgenommen set by StartRecording.
            msg.Anrufer = QString(i * 20, QChar(0xFC)); // grows the file well past one block
            msg.StartRecording();
            ok &= msg.Save();
        }
        // _exit skips the test framework's exit handling in the child; the status reports any
        // failed save.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    int reads = 0;
    TNachricht journal(install);
    // reads == 0 keeps the reader going at least once, even if the child finished before the first
    // listing.
    while (waitpid(server, &status, WNOHANG) == 0 || reads == 0) {
        for (const QString& name : journal.ListMessageFiles("Privat")) {
            ASSERT_TRUE(journal.LoadFromGroup("Privat", name)) << name.toStdString();
            // Both versions end in the "MSN=" line or a flag after it; a torn file would not.
            ASSERT_EQ(journal.MSN, "4711") << name.toStdString();
            // The first version has neither flag and the second has both, so differing flags mean
            // a mix of two versions.
            ASSERT_EQ(journal.Neu, journal.Aufgenommen) << name.toStdString();
            ++reads;
        }
        journal.CountNew("Privat");
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Every message's second version carries Neu, so all 150 count once the child is done.
    EXPECT_EQ(journal.CountNew("Privat"), messages);
}

TEST_F(MessageStore, TimeSkippedByTheClockChangeStillReads)
{
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // 29 March 2026 is the night Berlin clocks jump from 2:00 to 3:00, so 02:30 does not exist
    // there.
    writeFile(groupDir("Privat") + "AB2603291.MSG", "Datum=29.03.2026 02:30:00\r\n");
    TNachricht msg(install);
    const bool loaded = msg.LoadFromGroup("Privat", "AB2603291.MSG");
    // TZ is restored before any assertion, because a failing ASSERT returns at once and would
    // leave it changed for later tests.
    if (previous.isNull()) qunsetenv("TZ");
    else qputenv("TZ", previous);
    tzset();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(msg.Datum.isValid());
    // Only the day is checked, as the hour a skipped local time maps to is left open.
    EXPECT_EQ(msg.Datum.date(), QDate(2026, 3, 29));
}

// What a message file says in one locale reads back the same in it, for every time of day and
// duration: midnight (written date-only), the hours a 12-hour clock writes as 12, and a locale whose
// date and time separators are the same.
TEST_F(MessageStore, DatesAndDurationsReadBackInEveryLocale)
{
    const QTime times[] = {QTime(0, 0), QTime(0, 30, 15), QTime(11, 59, 59), QTime(12, 0), QTime(12, 30, 45),
                           QTime(13, 5), QTime(23, 59, 59)};
    // Durations include 12 hours, which a 12-hour clock format would write as 12.
    const QTime durations[] = {QTime(0, 0), QTime(0, 0, 15), QTime(0, 12), QTime(1, 0, 1), QTime(12, 0, 15)};
    for (const char* locale : {"de_DE.UTF-8", "en_US.UTF-8", "en_GB.UTF-8", "fi_FI.UTF-8", "hu_HU.UTF-8", "C.UTF-8"}) {
        TestEnvironment::useLocale(locale);
        for (const QTime& time : times) {
            for (const QTime& duration : durations) {
                TNachricht msg(install);
                msg.Datum = QDateTime(QDate(2026, 12, 5), time);
                msg.Dauer = duration;
                TNachricht back(install);
                // The round trip runs through bytes in memory, with no file involved.
                const bool read = back.readBytes(msg.toBytes());
                EXPECT_TRUE(read) << locale << ": " << msg.toBytes().toStdString();
                if (!read) continue;
                EXPECT_EQ(back.Datum, msg.Datum) << locale << ": " << msg.toBytes().toStdString();
                EXPECT_EQ(back.Dauer, msg.Dauer) << locale << ": " << msg.toBytes().toStdString();
            }
        }
    }
    // Later tests run in C.UTF-8, whatever locale was in use before.
    TestEnvironment::useLocale("C.UTF-8");
}
