/*
 * Checks the free helper functions: path and token handling, space-only trimming, little-endian
 * byte conversion, directory creation, file and subdirectory listing, and day names. It also
 * covers dated log lines, parsing of file names, numbers and dates, and the comparison used to
 * sort list rows. Each test sets up its own temporary directory, locale or fixed clock, and tests
 * that fix the locale or clock set it back at their end.
 */
#include "config/Tools.h"

#include "platform/Clock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Tools, AddBackslash)
{
    // The separator appended is '/'. An empty path stays empty rather than becoming the root.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/", "/"}, {"x", "x/"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(AddBackslash(in), QString(out)) << in;
}

TEST(Tools, TokenAndTokenCount)
{
    struct Case {
        const char* text;
        const char* delimiter;
        int index;
        const char* token;
    } tokens[] = {
        {"a=b=c", "=", 1, "a"}, {"a=b=c", "=", 3, "c"}, {"a=b=c", "=", 4, ""}, {"abc", "=", 1, "abc"},
        {"abc", "=", 2, ""},    {"", "=", 1, ""},        {"a::b::c", "::", 2, "b"}, {"=x", "=", 1, ""},
        {"a\\b\\", "\\", 2, "b"}, {"a\\b\\", "\\", 3, ""},
    };
    // Token counts from 1, and an index past the last token gives an empty string. A leading
    // delimiter makes an empty first token, and the delimiter may be several characters long.
    for (const Case& c : tokens) EXPECT_EQ(Token(c.text, c.delimiter, c.index), QString(c.token)) << c.text << " " << c.index;

    // A trailing delimiter adds no token ("a\b\" counts 2), but a leading one does ("\a" counts
    // 2), and "\" alone counts 1.
    const std::pair<const char*, int> counts[] = {
        {"", 0}, {"a", 1}, {"a\\b", 2}, {"a\\b\\", 2}, {"\\", 1}, {"\\\\", 2}, {"\\a", 2},
    };
    for (auto [text, n] : counts) EXPECT_EQ(TokenCount(text, '\\'), n) << text;
}

TEST(Tools, BlanksAreOnlyTheSpaceCharacter)
{
    EXPECT_EQ(TrimBlanks("  a b  "), "a b");
    // Only the space counts as a blank, so tabs survive trimming and a string with a tab is not
    // blank.
    EXPECT_EQ(TrimBlanks("\ta\t "), "\ta\t");
    EXPECT_TRUE(IsBlank("   "));
    EXPECT_TRUE(IsBlank(""));
    EXPECT_FALSE(IsBlank(" \t "));
}

TEST(Tools, ByteHelpersAreLowByteFirst)
{
    // 0x1234 gives 0x34 then 0x12. When reading, bytes past the second are ignored.
    EXPECT_EQ(WordToBytes(0x1234), QByteArray("\x34\x12", 2));
    EXPECT_EQ(BytesToWord(QByteArray("\x34\x12\xFF", 3)), 0x1234);
    EXPECT_EQ(BytesToLongWord(QByteArray("\x78\x56\x34\x12", 4)), 0x12345678u);
    EXPECT_EQ(BytesToLongWord(QByteArray("\x01", 1)), 1u); // short input: missing bytes are 0
    EXPECT_EQ(BytesToWord(QByteArray()), 0);
}

TEST(Tools, ForceDirectoriesCreatesEveryMissingParent)
{
    QTemporaryDir root;
    const QString deep = root.filePath("A/B/C/");
    ForceDirectories(deep);
    EXPECT_TRUE(DirectoryExists(root.filePath("A/B/C")));
    ForceDirectories(deep); // exists already: nothing happens
    ForceDirectories("/");  // the root alone: nothing to do
    // An empty path throws. A path blocked by a file fails quietly and leaves the file as it is.
    EXPECT_THROW(ForceDirectories(""), std::exception);
    // A file in the way: no exception, no directory.
    QFile file(root.filePath("F"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ForceDirectories(root.filePath("F/G"));
    EXPECT_FALSE(DirectoryExists(root.filePath("F/G")));
    EXPECT_FALSE(DirectoryExists(root.filePath("F")));
}

TEST(Tools, ListFilesAndSubdirectories)
{
    QTemporaryDir root;
    QDir dir(root.path());
    for (const char* name : {"AB2612051.MSG", "ab2612052.msg", "AB2612051.WAV", "x.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QList<ListedFile> files;
    // The pattern matches regardless of case, so the lower-case ".msg" file is listed alongside
    // the upper-case one, and ".WAV" and ".txt" are not.
    EXPECT_TRUE(ListFiles(dir.filePath("*.MSG"), files));
    QStringList names;
    for (const ListedFile& f : files) names.append(f.name);
    EXPECT_EQ(names, QStringList({"AB2612051.MSG", "ab2612052.msg"}));
    EXPECT_TRUE(files.first().time.isValid());
    // No match returns false and leaves the list empty, not with the previous results.
    EXPECT_FALSE(ListFiles(dir.filePath("*.XYZ"), files));
    EXPECT_TRUE(files.isEmpty());

    // The stale entry shows the out-list is cleared before filling.
    QStringList subdirs{"stale"};
    EXPECT_TRUE(ListSubdirectories(root.path(), subdirs)); // only files: empty and true
    EXPECT_TRUE(subdirs.isEmpty());
    dir.mkdir("Gruppe 1");
    dir.mkdir(".versteckt");
    EXPECT_TRUE(ListSubdirectories(root.path() + "/", subdirs));
    EXPECT_EQ(subdirs, QStringList({"Gruppe 1"})); // hidden directories are not listed
    EXPECT_FALSE(ListSubdirectories(root.filePath("fehlt"), subdirs));
}

TEST(Tools, ShortDayNameIsMondayFirst)
{
    TestEnvironment::useLocale("de_DE.UTF-8");
    // Day 1 is Monday and 7 is Sunday. Indexes 0 and 8 lie outside and give an empty name.
    const char* expected[] = {"", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "So", ""};
    for (int day = 0; day <= 8; ++day) EXPECT_EQ(ShortDayName(day), QString(expected[day])) << day;
    TestEnvironment::useLocale("C.UTF-8");
}

TEST(Tools, AppendLogWritesOneDatedLinePerCall)
{
    QTemporaryDir root;
    const QString log = root.filePath("Rufwartlog");
    // A fixed clock makes the timestamp in each line predictable.
    Clock::set(QDateTime(QDate(2026, 12, 5), QTime(9, 3, 7)));
    EXPECT_TRUE(AppendLog(log, "erste Zeile"));
    EXPECT_TRUE(AppendLog(log, QString::fromUtf8("zweite Zeile mit Ümlaut")));
    Clock::useSystemTime();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each line is "dd.MM.yyyy hh:mm:ss text" ending in CRLF. The Ü is written as the single
    // Latin-1 byte 0xDC, not as UTF-8.
    EXPECT_EQ(file.readAll(), QByteArray("05.12.2026 09:03:07 erste Zeile\r\n05.12.2026 09:03:07 zweite Zeile mit \xDCmlaut\r\n"));
    EXPECT_FALSE(AppendLog(root.filePath("fehlt/log"), "x"));
}

TEST(Tools, FileNamesNumbersAndDates)
{
    // Empty and all-space names are rejected, as are path separators and the characters : * ? " <
    // > |.
    for (const char* bad : {"", "   ", "a/b", "a\\b", "a:b", "a*", "a?", "a\"", "a<", "a>", "a|"})
        EXPECT_FALSE(IsValidFileName(bad)) << bad;
    EXPECT_TRUE(IsValidFileName(QString::fromUtf8("Büro 2.MSG")));

    EXPECT_EQ(TryStrToFloat("3.5"), 3.5);
    EXPECT_EQ(TryStrToFloat("-12"), -12.0);
    // Only a dot is a decimal separator, and trailing characters make the whole string fail.
    for (const char* bad : {"", "3,5", "3.5x", "abc", "1.2.3"}) EXPECT_FALSE(TryStrToFloat(bad).has_value()) << bad;

    EXPECT_EQ(TryStrToDateTime("05.12.2026 09:03:07"), QDateTime(QDate(2026, 12, 5), QTime(9, 3, 7)));
    EXPECT_EQ(TryStrToDateTime("05.12.2026"), QDateTime(QDate(2026, 12, 5), QTime(0, 0)));
    // A time without a date is put on 30 December 1899, and a date without a time at midnight.
    EXPECT_EQ(TryStrToDateTime("09:03"), QDateTime(QDate(1899, 12, 30), QTime(9, 3)));
    for (const char* bad : {"", "12", "Müller", "32.12.2026", "25:00"})
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(Tools, CompareListItemsPrefersDatesThenNumbersThenText)
{
    // Column 0 is the first sub-item and -1 the caption. In the first case the texts would sort
    // "09" before "10" (-1), but as dates 9 December follows 10 November (1). With textOnly, "9"
    // follows "10". Descending reverses a result, and a date against a number falls back to text.
    auto row = [](const char* caption, QStringList sub) { return ListRow{caption, sub}; };
    struct Case {
        ListRow a, b;
        int column;
        bool descending;
        bool textOnly;
        int expected;
    } cases[] = {
        {row("x", {"09.12.2026 10:00:00"}), row("y", {"10.11.2026 10:00:00"}), 0, false, false, 1}, // dates, not text
        {row("9", {}), row("10", {}), -1, false, false, -1},                                         // numbers
        {row("9", {}), row("10", {}), -1, false, true, 1},                                           // text-only list
        {row("9", {}), row("10", {}), -1, true, false, 1},                                           // descending
        {row("a", {}), row("b", {"x"}), 0, false, false, -1}, // absent sub-item counts as empty
        {row("a", {"Meier"}), row("b", {"Meier"}), 0, false, false, 0},
        {row("a", {"05.12.2026"}), row("b", {"7"}), 0, false, false, -1}, // mixed: text comparison
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareListItems(&c.a, &c.b, c.column, c.descending, c.textOnly), c.expected)
            << c.a.caption.toStdString() << " vs " << c.b.caption.toStdString();
    ListRow a = row("a", {});
    // A null second row compares equal, and textOnly defaults when left out.
    EXPECT_EQ(CompareListItems(&a, nullptr, -1, false), 0);
}
