#include "store/CfgAnrufer.h"

#include "config/ABConsts.h"
#include "platform/FileLock.h"
#include "support/HoldingProcess.h"
#include "support/TestEnvironment.h"
#include "support/WriteFailure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>

namespace {

class CallerDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = TestEnvironment::freshInstallDir();
        path = base + "Einstellungen/Anrufer.Dat";
    }

    void writeFile(const QByteArray& bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A directory holding the given file contents, read as the programs read it.
    std::unique_ptr<TAnrufer> directoryWith(const QByteArray& bytes)
    {
        TAnrufer(base).Load(); // creates the folder
        writeFile(bytes);
        return std::make_unique<TAnrufer>(base);
    }

    QString base;
    QString path;
};

} // namespace

TEST_F(CallerDirectory, CreateMakesAnEmptyFileWhereItBelongs)
{
    {
        TAnrufer directory(base);
        EXPECT_EQ(directory.FileName, path);
        EXPECT_TRUE(directory.Entries().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0); // nothing changed, nothing written
    EXPECT_EQ(TAnrufer("").FileName, ABConsts::CallerDirectoryPath());
    EXPECT_EQ(TAnrufer(base.chopped(1)).FileName, path);
}

TEST_F(CallerDirectory, TheLongestKnownBeginningNamesTheCaller)
{
    auto directory = directoryWith("0711123\tA\r\n07111234\tB\r\n");
    struct Case {
        const char* number;
        const char* findName; // server: longest known beginning
        const char* nameOf;   // journal: exact number
    } cases[] = {
        {"071112345", "B", ""}, {"07111239", "A", ""}, {"0711123", "A", "A"}, {"07111234", "B", "B"},
        {"0711", "", ""},       {"", "", ""},          {"   ", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directory->FindName(c.number), c.findName) << c.number;
        EXPECT_EQ(directory->NameOf(c.number), c.nameOf) << c.number;
    }
}

TEST_F(CallerDirectory, LinesWithoutExactlyOneTabAndANameNeverMatch)
{
    struct Case {
        QByteArray file;
        const char* name;
    } cases[] = {
        {"0711\t\r\n", ""},
        {"0711\tA\tB\r\n", ""},
        {"0711 A\r\n", ""},
        {"0711\t   \r\n", ""},
        {"0711\r\n", ""},
        // A bad line ahead of a good one does not hide it.
        {"0711\t\r\n0711\tA\tB\r\n0711\tC\r\n", "C"},
        // Case matters for the number itself.
        {"abc\tX\r\n", ""},
    };
    for (const Case& c : cases) {
        auto directory = directoryWith(c.file);
        EXPECT_EQ(directory->NameOf(c.file.startsWith("abc") ? "ABC" : "0711"), c.name) << c.file.constData();
    }
}

TEST_F(CallerDirectory, FileIsSortedWithoutCaseAndHoldsEachLineOnce)
{
    {
        auto directory = directoryWith("B\tzwei\r\n0711\tM\xFCller\na\teins\r\nB\tzwei\r\n");
        EXPECT_EQ(directory->Entries(), (QStringList{"0711\tM\u00fcller", "a\teins", "B\tzwei"}));
        EXPECT_FALSE(directory->Modified);
        EXPECT_TRUE(directory->Add("Bernd", "07"));
    }
    EXPECT_EQ(readFile(), "07\tBernd\r\n0711\tM\xFCller\r\na\teins\r\nB\tzwei\r\n");

    {
        TAnrufer directory(base);
        EXPECT_TRUE(directory.Add(QString::fromUtf8("Łukasz"), "030"));
    }
    EXPECT_EQ(readFile(), QString::fromUtf8("030\tŁukasz\r\n07\tBernd\r\n0711\tMüller\r\na\teins\r\nB\tzwei\r\n")
                              .toUtf8());
    EXPECT_EQ(TAnrufer(base).NameOf("030"), QString::fromUtf8("Łukasz"));
}

TEST_F(CallerDirectory, SearchAgreesWithTheSortOrder)
{
    // Numbers that begin one another, in mixed case where they hold letters.
    TAnrufer directory(base);
    QRandomGenerator random(7);
    QStringList numbers;
    for (int i = 0; i < 300; ++i) {
        QString number;
        const int length = random.bounded(1, 9);
        for (int d = 0; d < length; ++d) number += QChar("0123456789*#aBc+"[random.bounded(16)]);
        if (numbers.contains(number)) continue;
        numbers.append(number);
        ASSERT_TRUE(directory.Add("N" + number, number)) << number.toStdString();
    }
    for (const QString& number : numbers) EXPECT_EQ(directory.NameOf(number), "N" + number) << number.toStdString();
}

TEST_F(CallerDirectory, AssigningANameAndReplacingOne)
{
    auto directory = directoryWith("0711\tAnna\r\n0815\tAnna\r\n0911\tOtto\r\n");
    // The same name again changes nothing and succeeds.
    EXPECT_TRUE(directory->Add("Anna", "0711"));
    EXPECT_EQ(directory->Entries().size(), 3);
    // A number with another name refuses; removing that name removes it from every number.
    EXPECT_FALSE(directory->Add("Berta", "0711"));
    EXPECT_EQ(directory->NameOf("0711"), "Anna");
    directory->DeleteName("Anna");
    EXPECT_EQ(directory->Entries(), QStringList{"0911\tOtto"});
    EXPECT_TRUE(directory->Add("Berta", "0711"));
    EXPECT_EQ(directory->NameOf("0711"), "Berta");
    EXPECT_TRUE(directory->Modified);
    // Separators in a name or number stay inside their field.
    EXPECT_TRUE(directory->Add("Eve\tX\r\n1\tY", "12\r3"));
    EXPECT_EQ(directory->NameOf("12 3"), "Eve X  1 Y");
}

TEST_F(CallerDirectory, DeleteNameSparesMalformedLines)
{
    auto directory = directoryWith("1\tA\r\n2\tA\tA\r\n3\t\r\nA\r\n");
    directory->DeleteName("A");
    EXPECT_EQ(directory->Entries(), (QStringList{"2\tA\tA", "3\t", "A"}));
    directory->Modified = false;
    directory->DeleteName("Nobody");
    EXPECT_FALSE(directory->Modified);
}

TEST_F(CallerDirectory, FailedWriteLeavesTheOldFileWhole)
{
    auto directory = directoryWith("0711\tAnna\r\n");
    const QByteArray before = readFile();
    directory->Add(QString(500, 'x'), "0815");
    {
        FileSizeLimit limit(before.size() + 10);
        EXPECT_FALSE(directory->Save());
    }
    EXPECT_TRUE(directory->Modified);
    EXPECT_EQ(readFile(), before);
}

TEST_F(CallerDirectory, AFileThatCannotBeReadIsNeverWrittenOver)
{
    TAnrufer(base).Load();
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(17 << 20)); // sparse; far beyond any real directory
    }
    {
        TAnrufer directory(base);
        EXPECT_TRUE(directory.Entries().isEmpty());
        EXPECT_EQ(directory.FindName("0711"), "");
        EXPECT_TRUE(directory.Add("Anna", "0711"));
        EXPECT_FALSE(directory.Save());
    }
    EXPECT_EQ(QFileInfo(path).size(), 17 << 20);
}

TEST_F(CallerDirectory, SavingWritesOnlyItsOwnChangesIntoTheFileAsItIsNow)
{
    // Both read the directory before either writes, as two journals open at once.
    auto mine = directoryWith("0711\tAnna\r\n0911\tOtto\r\n");
    TAnrufer theirs(base);
    EXPECT_TRUE(theirs.Add("Bea", "0621"));
    theirs.DeleteName("Otto");
    EXPECT_TRUE(theirs.Add("Carl", "0555"));
    ASSERT_TRUE(theirs.Save());

    EXPECT_TRUE(mine->Add("Dora", "0333"));
    mine->DeleteName("Anna");
    EXPECT_TRUE(mine->Add("Emil", "0621")); // free as read here; named Bea meanwhile
    ASSERT_TRUE(mine->Save());
    EXPECT_FALSE(mine->Modified);
    // Otto stays deleted, Anna is deleted, and the name given first keeps its number.
    EXPECT_EQ(mine->Entries(), (QStringList{"0333\tDora", "0555\tCarl", "0621\tBea"}));
    EXPECT_EQ(TAnrufer(base).Entries(), mine->Entries());
    EXPECT_TRUE(mine->Names("0333", "Dora"));
    EXPECT_FALSE(mine->Names("0621", "Emil"));

    // Removed meanwhile: written anew with this object's changes alone.
    EXPECT_TRUE(mine->Add("Fritz", "0444"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(mine->Save());
    EXPECT_EQ(readFile(), "0444\tFritz\r\n");
}

TEST_F(CallerDirectory, AWriterKeepingTheLockStopsASaveForAFewSecondsOnly)
{
    auto directory = directoryWith("0711\tAnna\r\n");
    const QByteArray before = readFile();
    // A writer in another program, stopped while it holds the lock.
    auto stuck = std::make_unique<HoldingProcess>([&] {
        static FileLock lock;
        return lock.tryLock(path + ".lock", FileLock::Mode::Exclusive, FileLock::Create::Yes);
    });
    ASSERT_TRUE(stuck->holds());
    EXPECT_TRUE(directory->Add("Bea", "0621"));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(directory->Save());
    EXPECT_GE(waited.elapsed(), 1000); // a writer briefly in the way is waited for
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_TRUE(directory->Modified);
    EXPECT_EQ(readFile(), before);

    stuck.reset(); // killed: its lock goes with it
    ASSERT_TRUE(directory->Save());
    EXPECT_EQ(TAnrufer(base).NameOf("0621"), "Bea");
}
