/*
 * Tests IniFile on disk and on byte buffers. Writing creates missing directories and puts sections
 * and keys out in the order they were first written, with CR LF line ends. Section and key names
 * match without regard to case, and reads follow the profile-routine rules for integers, booleans
 * and quoted text. Rewriting keeps comment lines, and a failed save leaves the file as it was.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/WriteFailure.h"

TEST(IniFile, WritesSectionsAndKeysInOrderWithCrLf)
{
    QTemporaryDir dir;
    // The path lies two directories below the fresh temporary directory, so save() has to create
    // them.
    IniFile ini(dir.filePath("sub/dir/x.ini"));
    ini.writeString("Eins", "A", "1");
    ini.writeBool("Eins", "B", true);
    ini.writeInteger("Zwei", "C", -7);
    ini.writeString("eins", "a", "neu"); // names compare without case: replaces A in place
    ASSERT_TRUE(ini.save());
    QFile file(dir.filePath("sub/dir/x.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A blank line separates sections, and none follows the last one.
    EXPECT_EQ(file.readAll(), QByteArray("[Eins]\r\nA=neu\r\nB=1\r\n\r\n[Zwei]\r\nC=-7\r\n"));
}

TEST(IniFile, ReadsValuesLikeTheProfileRoutines)
{
    // Zahl appears in both sections, and reads from Sec must not see Other's value 1. The blanks
    // around " Zahl = 42 " are dropped on reading.
    IniFile ini = IniFile::fromBytes("; comment\n[Sec]\n Zahl = 42 \nQuoted=\"a b\"\nBool=5\nNull=0\n"
                                     "Bad=abc\nLeer=\n[Other]\nZahl=1\n");
    struct Case {
        const char* key;
        int integer;
        bool flag;
        const char* text;
    } cases[] = {
        {"zahl", 42, true, "42"}, {"Quoted", -1, true, "a b"}, {"Bool", 5, true, "5"},
        {"Null", 0, false, "0"},  {"Bad", -1, true, "abc"},    {"Leer", -1, true, ""},
        {"Fehlt", -1, true, "default"},
    };
    // Each key is read three ways, with the section name spelt differently each time. Bool=5 gives
    // 5 and true, so a nonzero integer counts as true. Bad and Leer fall back to the integer
    // default but still return their text.
    for (const Case& c : cases) {
        EXPECT_EQ(ini.readInteger("Sec", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.readBool("SEC", c.key, true), c.flag) << c.key;
        EXPECT_EQ(ini.readString("sec", c.key, "default"), QString(c.text)) << c.key;
    }
    // A missing section gives the default.
    EXPECT_EQ(ini.readInteger("Missing", "Zahl", 9), 9);
    EXPECT_EQ(ini.sections(), QStringList({"Sec", "Other"}));
}

TEST(IniFile, KeepsForeignLinesWhenRewriting)
{
    const QByteArray original = "; kept\r\n[A]\r\nx=1\r\n; also kept\r\n\r\n[B]\r\ny=2\r\n";
    IniFile ini = IniFile::fromBytes(original);
    // An unchanged file serializes to exactly the bytes it was read from.
    EXPECT_EQ(ini.toBytes(), original);
    ini.writeString("A", "z", "3");
    ini.deleteKey("B", "y");
    // The new key z goes after the comment but before the blank line that ends section A. Deleting
    // y leaves section B's header in place.
    EXPECT_EQ(ini.toBytes(), QByteArray("; kept\r\n[A]\r\nx=1\r\n; also kept\r\nz=3\r\n\r\n[B]\r\n"));
}

TEST(IniFile, FailedSaveLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ini");
    IniFile ini(path);
    ini.writeString("S", "k", "alt");
    ASSERT_TRUE(ini.save());
    // A short value fails in the final flush, a long one in the write itself.
    for (int size : {200, 100000}) {
        IniFile changed(path);
        changed.writeString("S", "k", QString(size, 'n'));
        {
            // The limit is in force only inside this block, so the read-back below is unaffected.
            FileSizeLimit limit(64);
            EXPECT_FALSE(changed.save()) << size;
        }
        // The file still holds the value saved before the loop.
        EXPECT_EQ(IniFile(path).readString("S", "k", ""), "alt") << size;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"x.ini"})); // no temporary left
}

TEST(IniFile, ValuesThatReadingWouldChangeSurviveAWrite)
{
    // Each value would be altered by the trimming or unquoting done on reading unless writing
    // protects it.
    const QString values[] = {" führende", "folgende ", "\"zitiert\"", "\"", "a \"b\" c", "", "Zeile\numbruch"};
    IniFile ini = IniFile::fromBytes({});
    for (int i = 0; i < 7; ++i) ini.writeString("S", QString::number(i), values[i]);
    IniFile again = IniFile::fromBytes(ini.toBytes());
    // Only the first six are compared exactly, because value 6 holds a line break.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(again.readString("S", QString::number(i), "?"), values[i]) << i;
    EXPECT_EQ(again.readString("S", "6", "?"), "Zeile umbruch"); // a line break cannot be stored
    EXPECT_EQ(again.readString("S", "4", "?"), "a \"b\" c");
}
