/*
 * Tests RegistryTree and RegistryFile. RegistryTree is an in-memory tree of keys with string and
 * DWORD values, whose key and value names match without regard to case. RegistryFile keeps such a
 * tree in a text file. The tests cover round trips of awkward names and values, subkey order,
 * recursive deletion, and parsing of damaged input. Finally, two processes update the same file
 * through update() and neither may lose the other's writes.
 */
#include "platform/Registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Key path shared by the tests, with backslashes between its levels.
const QString base = QStringLiteral("Software\\Brelo\\Zerizevizudirazo\\2.0");
}

TEST(Registry, ValuesRoundTripThroughTheFile)
{
    QTemporaryDir dir;
    // The file's directory does not exist yet.
    RegistryFile file(dir.filePath("Brelo/HKEY_CURRENT_USER.reg"));
    // A value name with backslashes, quotes, umlauts and a colon, which the file format has to
    // carry unchanged.
    const QString odd = QString::fromUtf8("Ansagen\\Grüße \"x\"\\Mo-Fr 08:00");
    ASSERT_TRUE(file.update([&](RegistryTree& t) {
        t.writeString(base + "\\Gruppe", odd, QString::fromUtf8("Büro\\ansage.wav"));
        // The empty name is a value of its own, kept apart from the others.
        t.writeString(base + "\\Gruppe", "", "default");
        t.writeString(base + "\\Gruppe", "Leer", "");
        // A value holding CR LF must survive although the file itself is written in CR LF lines.
        t.writeString(base + "\\Gruppe", "Zeilen", "a\r\nb");
        t.writeDword(base + "\\Gruppe", "Zahl", 0xDEADBEEF);
        t.createKey(base + "\\Ohne Werte");
    }));
    const RegistryTree t = file.read();
    // Key and value are looked up in lower case and still found.
    EXPECT_EQ(t.readString(base + "\\gruppe", odd.toLower()), QString::fromUtf8("Büro\\ansage.wav"));
    EXPECT_EQ(t.readString(base + "\\Gruppe", ""), "default");
    EXPECT_EQ(t.readString(base + "\\Gruppe", "Leer"), "");
    EXPECT_EQ(t.readString(base + "\\Gruppe", "Zeilen"), "a\r\nb");
    // value() gives the typed entry, and the DWORD comes back as the same unsigned number with its
    // top bit set.
    EXPECT_EQ(t.value(base + "\\Gruppe", "Zahl")->number, 0xDEADBEEF);
    // Value names keep the spelling and the order in which they were written.
    EXPECT_EQ(t.valueNames(base + "\\Gruppe"), QStringList({odd, "", "Leer", "Zeilen", "Zahl"}));
    EXPECT_TRUE(t.keyExists(base + "\\Ohne Werte"));
    EXPECT_FALSE(t.readString(base + "\\Gruppe", "fehlt").has_value());
    // Parsing the serialized form and serializing again gives the same bytes.
    EXPECT_EQ(RegistryTree::parse(t.serialize()).serialize(), t.serialize());
}

TEST(Registry, SubkeysEnumerateInCaseInsensitiveOrder)
{
    // Ordered by the upper-case form, as the registry does: "_" sorts after the letters.
    RegistryTree t;
    for (const char* name : {"beta", "Alpha", "gamma", "A_B", "AB", "Zeta", "alpha2"}) t.createKey(base + '\\' + name);
    // In upper case, AB comes before ALPHA because B precedes L, and ALPHA2 comes before A_B
    // because L precedes the underscore.
    EXPECT_EQ(t.subKeys(base), QStringList({"AB", "Alpha", "alpha2", "A_B", "beta", "gamma", "Zeta"}));
}

TEST(Registry, DeletingAKeyDeletesEverythingBelowIt)
{
    RegistryTree t;
    t.writeString(base + "\\G\\Teilnehmer\\T1", "x", "1");
    t.writeString(base + "\\G\\Ansagen", "y", "2");
    t.writeString(base + "\\H", "z", "3");
    // The key is named in lower case, yet deletion matches G and removes its whole subtree.
    EXPECT_TRUE(t.deleteKey(base + "\\g"));
    EXPECT_FALSE(t.keyExists(base + "\\G\\Teilnehmer\\T1"));
    EXPECT_FALSE(t.keyExists(base + "\\G"));
    EXPECT_EQ(t.subKeys(base), QStringList({"H"}));
    // The deleted subkeys are gone from the serialized form as well.
    EXPECT_FALSE(RegistryTree::parse(t.serialize()).keyExists(base + "\\G\\Ansagen"));
    // Deleting a key that no longer exists returns false.
    EXPECT_FALSE(t.deleteKey(base + "\\G"));
}

TEST(Registry, DamagedFilesReadAsFarAsTheyParse)
{
    RegistryTree good;
    good.writeString(base + "\\A", "eins", "1");
    good.writeString(base + "\\A", "zwei", "2");
    good.writeString(base + "\\B", "drei", "3");
    const QByteArray bytes = good.serialize();
    // Every truncation, and a few kinds of garbage, parse without crashing and keep what is whole.
    for (qsizetype n = 0; n <= bytes.size(); ++n) {
        // Every prefix of the file is parsed, from empty to whole.
        RegistryTree t = RegistryTree::parse(bytes.left(n));
        // Once the prefix reaches the opening quote of zwei, the line for eins is complete, so its
        // value must be there.
        if (n > bytes.indexOf("\"zwei\"")) {
            EXPECT_EQ(t.readString(base + "\\A", "eins"), "1");
        }
    }
    // Paths are given without the HKEY_CURRENT_USER part. Lines that are not well formed are
    // skipped: the stray text, the unterminated string, the bad DWORD and the hex value. The
    // HKEY_LOCAL_MACHINE section is ignored, and the repeated header adds f to the same key S.
    RegistryTree t = RegistryTree::parse("[HKEY_CURRENT_USER\\S]\r\n\"a\"=\"1\"\r\ngarbage\r\n\"b\"=\"unterminated\r\n"
                                         "\"c\"=dword:zz\r\n\"d\"=hex:00\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"e\"=\"5\"\r\n"
                                         "[HKEY_CURRENT_USER\\S]\r\n\"f\"=\"6\"\r\n\xFF\xFE\x00\r\n");
    EXPECT_EQ(t.valueNames("S"), QStringList({"a", "f"}));
    EXPECT_FALSE(t.keyExists("X"));
}

TEST(Registry, TwoProcessesChangingDifferentKeysBothKeepTheirChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Brelo/HKEY_CURRENT_USER.reg");
    // Each child writes 40 keys of its own, so a lost update shows as a missing key.
    constexpr int rounds = 40;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        // fork() gives two processes that share nothing but the file.
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            RegistryFile file(path);
            bool ok = true;
            for (int i = 0; i < rounds; ++i)
                ok &= file.update([&](RegistryTree& t) {
                    t.writeString(QStringLiteral("P%1\\K%2").arg(child).arg(i), "v", QString::number(i));
                });
            // _exit leaves the child without running the test framework's teardown, and its status
            // says whether every update succeeded.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh RegistryFile reads what both processes left behind.
    const RegistryTree t = RegistryFile(path).read();
    for (int child = 0; child < 2; ++child) {
        EXPECT_EQ(t.subKeys(QStringLiteral("P%1").arg(child)).size(), rounds);
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(t.readString(QStringLiteral("P%1\\K%2").arg(child).arg(i), "v"), QString::number(i));
    }
}
