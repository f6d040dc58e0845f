/*
 * Checks the defaults of a group (TMSN) and how it is loaded from a registry tree, and that
 * damaged stored values fall back to defaults. It also checks how FindGreeting picks a greeting
 * file by caller and by the clock. Every load goes through loadGroup, which reads the group stored
 * under groupKey.
 */
#include "config/Teilnehmer.h"

#include "config/ABConsts.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

// The group name holds a non-ASCII character, so key lookups must keep it intact.
const QString groupKey = ABConsts::ConfigurationKey + "\\Büro";

TMSN loadGroup(const RegistryTree& tree)
{
    TMSN group;
    group.Load(tree, groupKey);
    return group;
}

} // namespace

// A default-constructed group and one loaded from an empty key differ in three fields:
// Configmenue, Enabled and AnnahmeMsgExistSek. A loaded participant takes the stored group's 15
// seconds.
TEST(Teilnehmer, NewAndStoredGroupsHaveTheirOwnDefaults)
{
    const TMSN created;
    RegistryTree tree;
    tree.createKey(groupKey); // a stored group without any value or subkey
    // A participant subkey with no values still yields one participant named after the subkey.
    tree.createKey(groupKey + "\\Teilnehmer\\Chef");
    const TMSN stored = loadGroup(tree);

    EXPECT_EQ(created.Configmenue, '#');
    EXPECT_EQ(stored.Configmenue, '*');
    EXPECT_FALSE(created.Enabled);
    EXPECT_TRUE(stored.Enabled);
    EXPECT_EQ(created.AnnahmeMsgExistSek, 10);
    EXPECT_EQ(stored.AnnahmeMsgExistSek, 15);
    ASSERT_EQ(stored.Teilnehmer.size(), 1);
    EXPECT_EQ(stored.Teilnehmer[0].Name, "Chef");
    EXPECT_EQ(stored.Teilnehmer[0].AnnahmeMsgExistSek, 15);

    // Everything else agrees between the two.
    for (const TMSN& group : {created, stored}) {
        EXPECT_EQ(group.Code, "*3917");
        QString keys;
        for (QChar key : {group.Hauptmenue, group.Msgmenue, group.MsgAlle, group.MsgNeue, group.MsgLoeschen,
                          group.AnsageRecord, group.AnsagePlay, group.CodeEdit, group.Deaktivierung,
                          group.NurAnsageTaste})
            keys += key;
        // The ten keys, read in the order listed, must give this string, so Hauptmenue is '0' and
        // NurAnsageTaste is '8'.
        EXPECT_EQ(keys, "0121*31978");
        EXPECT_TRUE(group.OnlyThisGroup);
        EXPECT_EQ(group.WhatSaveToJournal, 0);
        EXPECT_EQ(group.AnnahmeSek, 15);
        EXPECT_EQ(group.MaxDauer, 120);
        EXPECT_EQ(group.AutoAktiv, 100);
        EXPECT_TRUE(group.MailAddMsg);
        EXPECT_FALSE(group.KlingelnAktiv || group.Restore || group.Deaktiviert || group.NurAnsage ||
                     group.Ablehnung || group.Mithoeren || group.Mail);
        EXPECT_TRUE(group.MSN.isEmpty() && group.Rufnummern.isEmpty() && group.Ansagetexte.isEmpty());
    }
}

// Out-of-range, negative, empty and non-numeric numbers fall back to 15, but 0 is accepted for
// MaxDauer. A word in a boolean gives its default, while the number 2 reads as true. A menu key
// takes only the first character of "12", and an empty key reads as its default. An over-long code
// does not come through as stored. A journal mode of 7 falls back to 0.
TEST(Teilnehmer, DamagedStoredValuesReadAsDefaults)
{
    using Field = std::function<QString(const TMSN&)>;
    const Field annahme = [](const TMSN& g) { return QString::number(g.AnnahmeSek); };
    const Field hauptmenue = [](const TMSN& g) { return QString(g.Hauptmenue); };
    const struct {
        const char* subkey;
        const char* name;
        const char* stored;
        Field field;
        const char* expected;
    } cases[] = {
        {"", "AnnahmeSek", "20", annahme, "20"},
        {"", "AnnahmeSek", "abc", annahme, "15"},
        {"", "AnnahmeSek", "-5", annahme, "15"},
        {"", "AnnahmeSek", "99999999999", annahme, "15"},
        {"", "AnnahmeSek", "", annahme, "15"},
        {"", "MaxDauer", "0", [](const TMSN& g) { return QString::number(g.MaxDauer); }, "0"},
        {"", "KlingelnAktiv", "ja", [](const TMSN& g) { return QString::number(g.KlingelnAktiv); }, "0"},
        {"", "MailAddMsg", "x", [](const TMSN& g) { return QString::number(g.MailAddMsg); }, "1"},
        {"", "Mail", "2", [](const TMSN& g) { return QString::number(g.Mail); }, "1"},
        {"Fernabfrage", "Enabled", "nein", [](const TMSN& g) { return QString::number(g.Enabled); }, "1"},
        {"Fernabfrage", "Hauptmenü", "12", hauptmenue, "1"},
        {"Fernabfrage", "Hauptmenü", "", hauptmenue, "0"},
        {"Fernabfrage", "Configmenü", "", [](const TMSN& g) { return QString(g.Configmenue); }, "*"},
        {"Fernabfrage", "NurAnsage", "#", [](const TMSN& g) { return QString(g.NurAnsageTaste); }, "#"},
        {"Fernabfrage", "Code", "*39170000", [](const TMSN& g) { return g.Code; }, "*3917"},
        // A cleared code stays cleared: it shuts the remote inquiry.
        {"Fernabfrage", "Code", "", [](const TMSN& g) { return g.Code; }, ""},
        {"Sonstiges", "WhatSaveToJournal", "7",
         [](const TMSN& g) { return QString::number(g.WhatSaveToJournal); }, "0"},
        {"Sonstiges", "WhatSaveToJournal", "2",
         [](const TMSN& g) { return QString::number(g.WhatSaveToJournal); }, "2"},
    };
    for (const auto& c : cases) {
        RegistryTree tree;
        // An empty subkey puts the value straight on the group key.
        const QString key = *c.subkey ? groupKey + '\\' + c.subkey : groupKey;
        tree.writeString(key, QString::fromUtf8(c.name), QString::fromUtf8(c.stored));
        EXPECT_EQ(c.field(loadGroup(tree)), QString::fromUtf8(c.expected)) << c.subkey << " " << c.name << "="
                                                                           << c.stored;
    }

    // Another program may have stored a number as a dword.
    RegistryTree tree;
    // Besides strings, a dword value must be read for a number.
    tree.writeDword(groupKey, "AnnahmeSek", 30);
    EXPECT_EQ(loadGroup(tree).AnnahmeSek, 30);
}

// The caller's own greetings are searched before the group's. A name variant whose period covers
// the current time wins over the plain name. A variant with an invalid period, with an empty file,
// or with a second backslash is passed over.
TEST(Teilnehmer, FindGreetingPrefersTheCallerAndAnActivePeriod)
{
    TMSN group;
    group.Name = "Büro";
    group.Ansagetexte = {
        {"Endansage", "/g/ende.wav"},
        {"Hauptansage", "/g/haupt.wav"},
        {"Piepton\\Mi 09:00-11:00", "/g/piep-mi.wav"},
        {"Piepton", "/g/piep.wav"},
        {"Fernabfrage\\Ansage Hauptmenü", "/g/menü.wav"},
    };
    TTeilnehmer chef;
    chef.Name = "Chef";
    chef.Ansagetexte = {
        {"Hauptansage", "/t/haupt.wav"},
        {"Hauptansage\\Mi 09:00-11:00", "/t/mittwoch.wav"},
        {"Endansage\\Do 00:00-23:59", "/t/donnerstag.wav"},
        {"Endansage\\Fr-Mo 00:00-23:59", "/t/kaputt.wav"}, // invalid period: never chosen
        {"Piepton\\Mi 00:00-23:59", ""},                  // a variant still without a file
        {"Endansage\\Mi 00:00-23:59,x\\y", "/t/zwei.wav"},   // two "\": no variant, though an item is active
    };
    TTeilnehmer ohne;
    ohne.Name = "Ohne";
    group.Teilnehmer = {chef, ohne};

    // 10:00 on a Wednesday lies inside each "Mi 09:00-11:00" period, so those variants are active.
    Clock::set(QDateTime(QDate(2024, 5, 15), QTime(10, 0))); // a Wednesday
    const struct {
        const char* caller;
        const char* greeting;
        const char* file;
    } cases[] = {
        {"Chef", "Hauptansage", "/t/mittwoch.wav"},
        {"chef", "HAUPTANSAGE", "/t/haupt.wav"}, // a variant's name must match with case
        {"Chef", "Endansage", "/g/ende.wav"},
        {"Chef", "Piepton", "/g/piep-mi.wav"},
        {"Ohne", "Hauptansage", "/g/haupt.wav"},
        {"Unbekannt", "Hauptansage", "/g/haupt.wav"},
        {"", "Piepton", "/g/piep-mi.wav"},
        {"Büro", "Fernabfrage\\Ansage Hauptmenü", "/g/menü.wav"},
        {"", "Fernabfrage", ""},
        {"", "Ansage", ""},
    };
    // For "Chef"/"Endansage", the Thursday variant is inactive, "Fr-Mo" is invalid and the
    // two-backslash entry is no variant. So the group's plain file is returned. Only exact
    // greeting names are found: "Fernabfrage" alone matches nothing.
    for (const auto& c : cases)
        EXPECT_EQ(group.FindGreeting(QString::fromUtf8(c.caller), QString::fromUtf8(c.greeting)),
                  QString::fromUtf8(c.file))
            << c.caller << " / " << c.greeting;

    // One minute past the period's end the Wednesday variants are inactive, so the plain greetings
    // are used.
    Clock::set(QDateTime(QDate(2024, 5, 15), QTime(11, 1)));
    EXPECT_EQ(group.FindGreeting("Chef", "Hauptansage"), "/t/haupt.wav");
    EXPECT_EQ(group.FindGreeting("", "Piepton"), "/g/piep.wav");
    // The real clock comes back so that later tests do not run at the fixed time.
    Clock::useSystemTime();
}
