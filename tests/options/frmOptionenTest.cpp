/*
 * Drives the options dialog TfrmOptionen as a user would, using gtest and QTest. Each test stores
 * a known group configuration, opens the dialog with a recording player and an optional mail
 * check, changes its widgets, clicks OK or Abbruch, and reloads the groups to compare them with
 * what was expected. ScriptedDialogs answers questions, file choosers and error boxes in the order
 * they were queued, so every expectation must be queued before the click that raises it. Further
 * tests cover the mail check running off the GUI thread, greeting import, playback and export,
 * merging with other processes that write the store while the dialog is open, the code format
 * rule, and AplayPlayer run against a shell script put first on PATH.
 */
#include "options/frmOptionen.h"

#include "OptionsTestSupport.h"
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "options/frmZeitraum.h"
#include "platform/Registry.h"
#include "platform/TextCodec.h"
#include "options/AnsagenBaum.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"
#include "support/WriteFailure.h"
#include "MailSinkProcess.h"
#include "server/email32.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using OptionsTest::RecordingPlayer;
using OptionsTest::whenModal;
using Button = Dialogs::Button;

namespace {

// Root key of the stored configuration. The raw reads below append backslash-separated subkeys to
// it, such as the group name and then Fernabfrage or Sonstiges.
const QString configKey = ABConsts::ConfigurationKey;

// One group with a subscriber, every value inside the dialog's ranges and away from what the cases set.
TMSNGruppen baseline()
{
    // Every case starts from this one group. It holds a main greeting and a period variant nested
    // under it with a backslash, plus the subscriber Chef. Each call builds a new value, so tests
    // can change a copy and compare it with a fresh one.
    TMSN buero;
    buero.Name = "Büro";
    buero.MSN = {"4711"};
    buero.Rufnummern = {"0711*"};
    buero.Ansagetexte = {{"Hauptansage", "/a/Haupt.wav"}, {"Hauptansage\\Mo-Fr 08:00-17:00", "/a/Tag.wav"}};
    buero.Klingeln = "/a/klingeln.wav";
    TTeilnehmer chef;
    chef.Name = "Chef";
    chef.Rufnummern = {"*123"};
    chef.Ansagetexte = {{"Endansage", "/a/Chef.wav"}};
    buero.Teilnehmer = {chef};
    TMSNGruppen groups;
    groups.Gruppen = {buero};
    return groups;
}

// ASSERT_TRUE in a void helper returns only from the helper, so a failed save marks the test
// failed while the caller goes on.
void storeBaseline()
{
    ASSERT_TRUE(baseline().SaveGroups());
}

TMSNGruppen stored()
{
    // Loads into a new object, so comparisons see what the dialog wrote to storage and not the
    // dialog's own copy.
    TMSNGruppen groups;
    groups.LoadGroups();
    return groups;
}

void typeInto(QLineEdit* edit, const QString& text)
{
    // Clearing and typing with key events, unlike setText, passes through the edit's validator and
    // edit signals. The code cases rely on this: typing "*12a#4" leaves "*124".
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void selectSubscriber(TfrmOptionen& dialog, const QString& name)
{
    // A subscriber is chosen by typing its name into the editable combo. The match ignores case,
    // as the switching test shows with "chef".
    typeInto(dialog.cbTeilnehmer->lineEdit(), name);
}

void chooseKey(QComboBox* box, const char* key)
{
    // findText returns -1 for a key that is not listed, and setCurrentIndex(-1) then leaves the
    // combo with no current item.
    box->setCurrentIndex(box->findText(QString::fromLatin1(key)));
}

// Each test gets a new install directory with the baseline already stored. open() builds a shown
// dialog whose player the test can inspect.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the program path to a freshly prepared install directory before anything is stored,
        // so no test sees files or settings left by another.
        ABConsts::setProgramPath(TestEnvironment::freshInstallDir() + ABConsts::ServerProgramFile);
        storeBaseline();
    }

    std::unique_ptr<TfrmOptionen> open(const MailCheck& mail = {})
    {
        // The dialog takes ownership of the player. The raw pointer stays valid only while the
        // dialog that open() returned is alive, and each open() call replaces it.
        auto owned = std::make_unique<RecordingPlayer>();
        player = owned.get();
        auto dialog = std::make_unique<TfrmOptionen>(nullptr, mail, std::move(owned));
        // The dialog must be shown, because the tests check isVisible after OK or Abbruch and rely
        // on focus and key handling that only a visible widget gets.
        dialog->show();
        return dialog;
    }

    // Points at the player of the most recently opened dialog; nullptr until open() is called.
    RecordingPlayer* player = nullptr;
};

// One row of a value table: field labels the trace, edit changes one control on a page, and expect
// applies the same change to a record. Because expect takes a TTeilnehmer&, one row serves both a
// group and a subscriber.
template <typename Page>
struct ValueCase {
    const char* field;
    std::function<void(Page&)> edit;
    std::function<void(TTeilnehmer&)> expect;
};

} // namespace

// Each control changes exactly its own value, for the group and for a subscriber alike.
TEST_F(OptionsDialog, EachAnsweringValueIsStoredOneToOne)
{
    // Declared outside the loops, so its log collects the prompts of every run and can be checked
    // once at the end.
    ScriptedDialogs dialogs;
    // Eleven values of the calls page. Each row moves exactly one value to something the baseline
    // does not hold.
    const ValueCase<TAnrufeSeite> cases[] = {
        {"AnnahmeSek", [](auto& p) { p.edAnnahmeSek->setValue(33); }, [](auto& t) { t.AnnahmeSek = 33; }},
        {"AnnahmeMsgExistSek", [](auto& p) { p.edAnnahmeMsgExistSek->setValue(44); },
         [](auto& t) { t.AnnahmeMsgExistSek = 44; }},
        {"MaxDauer", [](auto& p) { p.edMaxDauer->setValue(555); }, [](auto& t) { t.MaxDauer = 555; }},
        {"Deaktiviert", [](auto& p) { p.chkDeaktiviert->click(); }, [](auto& t) { t.Deaktiviert = true; }},
        {"AutoAktiv", [](auto& p) { p.edAutoAktiv->setValue(777); }, [](auto& t) { t.AutoAktiv = 777; }},
        {"NurAnsage", [](auto& p) { p.chkNurAnsage->click(); }, [](auto& t) { t.NurAnsage = true; }},
        {"Ablehnung", [](auto& p) { p.chkAblehnung->click(); }, [](auto& t) { t.Ablehnung = true; }},
        {"Mithoeren", [](auto& p) { p.chkMithoeren->click(); }, [](auto& t) { t.Mithoeren = true; }},
        {"KlingelnAktiv", [](auto& p) { p.chkKlingelnAktiv->click(); }, [](auto& t) { t.KlingelnAktiv = true; }},
        {"Klingeln", [](auto& p) { QTest::mouseClick(p.edKlingeln, Qt::LeftButton); },
         [](auto& t) { t.Klingeln = "/neu/ring.wav"; }},
        {"Restore", [](auto& p) { p.chkRestore->click(); }, [](auto& t) { t.Restore = true; }},
    };
    // In the MailAddMsg row the expectation is false, because the click toggles that box away from
    // the value a new record starts with.
    const ValueCase<TMailSeite> mailCases[] = {
        {"Mail", [](auto& p) { p.chkMail->click(); }, [](auto& t) { t.Mail = true; }},
        {"MailTo", [](auto& p) { typeInto(p.edMailTo, "neu@example.org"); }, [](auto& t) { t.MailTo = "neu@example.org"; }},
        {"MailAddMsg", [](auto& p) { p.chkMailAddMsg->click(); }, [](auto& t) { t.MailAddMsg = false; }},
    };

    // Every row runs twice, first on the group's pages and then on Chef's pages: (11 + 3) × 2 = 28
    // runs.
    for (const bool ofSubscriber : {false, true}) {
        // A generic lambda, so one body serves both page types. page maps the dialog to the
        // group's page or the subscriber's page of that kind.
        const auto run = [&](const auto& c, auto page) {
            SCOPED_TRACE(std::string(c.field) + (ofSubscriber ? " of the subscriber" : " of the group"));
            // The store is reset before each run, so every comparison is against the baseline
            // changed by one value only.
            storeBaseline();
            // Only the Klingeln row opens a file chooser, and its answer must be queued before the
            // dialog exists and the click happens.
            if (QString(c.field) == "Klingeln") dialogs.expectChooseFile(QStringLiteral("/neu/ring.wav"));
            auto dialog = open();
            if (ofSubscriber) selectSubscriber(*dialog, "Chef");
            c.edit(*page(*dialog));
            dialog->btOK->click();
            // OK closes the dialog only when the save succeeds, so a visible dialog here means the
            // write failed.
            EXPECT_FALSE(dialog->isVisible());

            TMSNGruppen expected = baseline();
            TMSN& group = expected.Gruppen[0];
            // The conditional yields a TTeilnehmer& in both branches, since the group type
            // converts to it. The same expect therefore edits either the subscriber's copy or the
            // group's copy.
            c.expect(ofSubscriber ? static_cast<TTeilnehmer&>(group.Teilnehmer[0]) : group);
            // Whole group lists are compared, so a control that also changed a neighbouring value
            // would fail here.
            EXPECT_EQ(stored().Gruppen, expected.Gruppen);
        };
        for (const auto& c : cases)
            run(c, [&](TfrmOptionen& d) { return ofSubscriber ? d.tsTeilnehmerAnrufe : d.tsAnrufe; });
        for (const auto& c : mailCases)
            run(c, [&](TfrmOptionen& d) { return ofSubscriber ? d.tsTeilnehmerMail : d.tsMail; });
    }
    // The chooser's title is logged once for each of the two Klingeln runs, so contains is enough.
    EXPECT_TRUE(dialogs.log().contains("chooseFile: Klingeln importieren"));
}

TEST_F(OptionsDialog, EachGroupValueIsStoredOneToOne)
{
    // Values that exist only on the group: the remote-inquiry code and keys, the journal choice,
    // and the number lists.
    const struct {
        const char* field;
        std::function<void(TfrmOptionen&)> edit;
        std::function<void(TMSN&)> expect;
    } cases[] = {
        {"Code", [](auto& d) { typeInto(d.edCode, "*2468"); }, [](auto& g) { g.Code = "*2468"; }},
        {"Enabled", [](auto& d) { d.chkEnabled->click(); }, [](auto& g) { g.Enabled = !g.Enabled; }},
        {"Hauptmenü", [](auto& d) { chooseKey(d.cbHauptmenue, "5"); }, [](auto& g) { g.Hauptmenue = '5'; }},
        {"Msgmenü", [](auto& d) { chooseKey(d.cbMsgmenue, "6"); }, [](auto& g) { g.Msgmenue = '6'; }},
        {"Configmenü", [](auto& d) { chooseKey(d.cbConfigmenue, "*"); }, [](auto& g) { g.Configmenue = '*'; }},
        {"MsgNeue", [](auto& d) { chooseKey(d.cbMsgNeue, "4"); }, [](auto& g) { g.MsgNeue = '4'; }},
        {"MsgAlle", [](auto& d) { chooseKey(d.cbMsgAlle, "9"); }, [](auto& g) { g.MsgAlle = '9'; }},
        {"MsgLoeschen", [](auto& d) { chooseKey(d.cbMsgLoeschen, "#"); }, [](auto& g) { g.MsgLoeschen = '#'; }},
        {"AnsageRecord", [](auto& d) { chooseKey(d.cbAnsageRecord, "0"); }, [](auto& g) { g.AnsageRecord = '0'; }},
        {"AnsagePlay", [](auto& d) { chooseKey(d.cbAnsagePlay, "2"); }, [](auto& g) { g.AnsagePlay = '2'; }},
        {"CodeEdit", [](auto& d) { chooseKey(d.cbCodeEdit, "3"); }, [](auto& g) { g.CodeEdit = '3'; }},
        {"Deaktivierung", [](auto& d) { chooseKey(d.cbDeaktivierung, "1"); }, [](auto& g) { g.Deaktivierung = '1'; }},
        {"NurAnsage key", [](auto& d) { chooseKey(d.cbNurAnsage, "6"); }, [](auto& g) { g.NurAnsageTaste = '6'; }},
        {"OnlyThisGroup", [](auto& d) { d.chkOnlyThisGroup->click(); }, [](auto& g) { g.OnlyThisGroup = false; }},
        {"WhatSaveToJournal", [](auto& d) { d.rbJournalNichtAngenommen->click(); },
         [](auto& g) { g.WhatSaveToJournal = 1; }},
        {"MSN added",
         [](auto& d) {
             // The number list appends the saved entry, so the expected MSN list keeps 4711 first.
             typeInto(d.tsMSN->edNummer, "4712");
             d.tsMSN->btSpeichern->click();
         },
         [](auto& g) { g.MSN = QStringList{"4711", "4712"}; }},
        {"MSN removed",
         [](auto& d) {
             // Row 0 is the only MSN, so deleting it leaves the list empty.
             d.tsMSN->lbNummern->setCurrentRow(0);
             d.tsMSN->btLoeschen->click();
         },
         [](auto& g) { g.MSN.clear(); }},
        {"subscriber's numbers",
         [](auto& d) {
             // After 089* is added, row 0 is still the stored *123, so deleting that row leaves
             // only the new number.
             selectSubscriber(d, "Chef");
             typeInto(d.tsRufnummern->edNummer, "089*");
             d.tsRufnummern->btSpeichern->click();
             d.tsRufnummern->lbNummern->setCurrentRow(0);
             d.tsRufnummern->btLoeschen->click();
         },
         [](auto& g) { g.Teilnehmer[0].Rufnummern = QStringList{"089*"}; }},
    };
    // Each case reopens the dialog on a freshly stored baseline and checks that only its own
    // change reached storage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        storeBaseline();
        auto dialog = open();
        c.edit(*dialog);
        dialog->btOK->click();
        TMSNGruppen expected = baseline();
        c.expect(expected.Gruppen[0]);
        EXPECT_EQ(stored().Gruppen, expected.Gruppen);
    }

    // The stored text form, read from the file itself.
    const RegistryTree tree = RegistryFile::currentUser().read();
    // This reads the raw file left by the last table case. The number 089* is used as a value name
    // under Chef's Rufnummern key, and reading it gives an empty string.
    EXPECT_EQ(tree.readString(configKey + "\\Büro\\Teilnehmer\\Chef\\Rufnummern", "089*"), QString());
    // The raw checks below need a known file again, so the baseline is stored before the next
    // dialog.
    storeBaseline();
    {
        auto dialog = open();
        dialog->tsAnrufe->edAnnahmeSek->setValue(42);
        typeInto(dialog->edCode, "*1357");
        dialog->rbJournalAlle->click();
        // The block ends the dialog before the file is read back.
        dialog->btOK->click();
    }
    const RegistryTree after = RegistryFile::currentUser().read();
    // Plain values are stored as text directly under the group key. The code sits under
    // Fernabfrage, and the journal choice sits under Sonstiges, where rbJournalAlle is stored as
    // "2" and rbJournalNichtAngenommen as 1.
    EXPECT_EQ(after.readString(configKey + "\\Büro", "AnnahmeSek"), "42");
    EXPECT_EQ(after.readString(configKey + "\\Büro\\Fernabfrage", "Code"), "*1357");
    EXPECT_EQ(after.readString(configKey + "\\Büro\\Sonstiges", "WhatSaveToJournal"), "2");
}

TEST_F(OptionsDialog, SwitchingGroupsAndSubscribersKeepsEachOnesValues)
{
    ScriptedDialogs dialogs;
    // Adding a group asks first for its name and then for its first MSN, in this order.
    dialogs.expectInput("Gruppenname", QStringLiteral("Privat")).expectInput("Bitte MSN eingeben", QStringLiteral("0815"));
    {
        auto dialog = open();
        dialog->tsAnrufe->edAnnahmeSek->setValue(11);
        selectSubscriber(*dialog, "Chef");
        dialog->tsTeilnehmerAnrufe->edAnnahmeSek->setValue(22);
        // The new group becomes the shown group, so the calls page now shows its values.
        dialog->btGruppeZufuegen->click();
        ASSERT_EQ(dialog->cbGruppe->currentText(), "Privat");
        EXPECT_EQ(dialog->tsMSN->items(), QStringList{"0815"});
        dialog->tsAnrufe->edAnnahmeSek->setValue(33);
        // Going back to the first group shows 11 again. Each group keeps its own values, and the
        // pages are only a view of the shown record.
        dialog->cbGruppe->setCurrentIndex(0);
        EXPECT_EQ(dialog->tsAnrufe->edAnnahmeSek->value(), 11);
        selectSubscriber(*dialog, "chef"); // names compare without case
        EXPECT_EQ(dialog->tsTeilnehmerAnrufe->edAnnahmeSek->value(), 22);
        dialog->btOK->click();
    }
    const TMSNGruppen groups = stored();
    ASSERT_EQ(groups.Gruppen.size(), 2);
    EXPECT_EQ(groups.Gruppen[0].AnnahmeSek, 11);
    EXPECT_EQ(groups.Gruppen[0].Teilnehmer[0].AnnahmeSek, 22);
    EXPECT_EQ(groups.Gruppen[1].Name, "Privat");
    EXPECT_EQ(groups.Gruppen[1].AnnahmeSek, 33);
    // A new group starts with journal choice 2, the value rbJournalAlle stores.
    EXPECT_EQ(groups.Gruppen[1].WhatSaveToJournal, 2);
}

TEST_F(OptionsDialog, AbbruchAsksAndReloads)
{
    ScriptedDialogs dialogs;
    auto dialog = open();
    dialog->tsAnrufe->edAnnahmeSek->setValue(99);
    // Answering No keeps the dialog open with its edits intact.
    dialogs.expectAsk("Änderungen wirklich verwerfen?", Button::No);
    dialog->btAbbruch->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->tsAnrufe->edAnnahmeSek->value(), 99);

    // Deleting the group and then cancelling brings it back from the registry.
    dialogs.expectAsk("MSN-Gruppe wirklich löschen ?", Button::Yes);
    // Removing the only group leaves nothing to edit, so the delete button and the first page are
    // disabled.
    dialog->btGruppeLoeschen->click();
    EXPECT_EQ(dialog->cbGruppe->count(), 0);
    EXPECT_FALSE(dialog->btGruppeLoeschen->isEnabled());
    EXPECT_FALSE(dialog->pcSeiten->widget(0)->isEnabled());

    dialogs.expectAsk("Änderungen wirklich verwerfen?", Button::Yes);
    dialog->close(); // closing the window asks as "&Abbruch" does
    EXPECT_FALSE(dialog->isVisible());
    // Discarding reloads the groups from storage, which brings back the deleted group.
    EXPECT_EQ(dialog->Gruppen().Gruppen, baseline().Gruppen);
    // 15 is the value a new record starts with, since the baseline never sets AnnahmeSek.
    EXPECT_EQ(dialog->tsAnrufe->edAnnahmeSek->value(), 15);
    EXPECT_EQ(stored().Gruppen, baseline().Gruppen);
}

TEST_F(OptionsDialog, NamesAreRefused)
{
    ScriptedDialogs dialogs;
    auto dialog = open();
    // Group names go through the default group's questions: a taken name is told, a blank one or one
    // that cannot be a key is asked again.
    dialogs.expectInput("Gruppenname", QStringLiteral("büro"))
        .expectError("eingegebene MSN-Gruppe existiert bereits", Button::Cancel)
        .expectInput("Gruppenname", QStringLiteral(" "))
        .expectInput("Gruppenname", QStringLiteral("A\\B"))
        .expectInput("Gruppenname", std::nullopt);
    dialog->btGruppeZufuegen->click();
    // No group was added, so only Büro remains.
    EXPECT_EQ(dialog->cbGruppe->count(), 1);

    // A subscriber name that is taken, blank or no key name cannot be added.
    dialog->pcSeiten->setCurrentIndex(2);
    const struct {
        const char* name;
        bool addable;
    } names[] = {{"", false}, {"   ", false}, {"A\\B", false}, {"Frau Meier", true}};
    for (const auto& n : names) {
        typeInto(dialog->cbTeilnehmer->lineEdit(), QString::fromUtf8(n.name));
        EXPECT_EQ(dialog->btTeilnehmerZufuegen->isEnabled(), n.addable) << n.name;
        // None of these names selects a subscriber, so the subscriber pages stay hidden.
        EXPECT_FALSE(dialog->pcTeilnehmer->isVisibleTo(dialog.get())) << n.name;
    }
    // Enter adds the typed name, with constructor defaults.
    QTest::keyClick(dialog->cbTeilnehmer->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(dialog->pcTeilnehmer->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dialog->btTeilnehmerZufuegen->isEnabled());
    // 10 is the value a new subscriber starts with.
    EXPECT_EQ(dialog->tsTeilnehmerAnrufe->edAnnahmeMsgExistSek->value(), 10);

    // Enter on a selected subscriber deletes it, after asking.
    selectSubscriber(*dialog, "Chef");
    // The first question is answered No, so Chef stays and the button click below asks again.
    dialogs.expectAsk("Teilnehmer wirklich löschen ?", Button::No);
    QTest::keyClick(dialog->cbTeilnehmer->lineEdit(), Qt::Key_Return);
    dialogs.expectAsk("Teilnehmer wirklich löschen ?", Button::Yes);
    dialog->btTeilnehmerLoeschen->click();
    EXPECT_FALSE(dialog->pcTeilnehmer->isVisibleTo(dialog.get()));

    dialog->btOK->click();
    const TMSN group = stored().Gruppen[0];
    // Only the newly added subscriber is left after OK.
    ASSERT_EQ(group.Teilnehmer.size(), 1);
    EXPECT_EQ(group.Teilnehmer[0].Name, "Frau Meier");
}

TEST_F(OptionsDialog, NumberListsTakeOnlyNewNonBlankEntries)
{
    auto dialog = open();
    TNummernListe* list = dialog->tsMSN;
    const struct {
        const char* text;
        bool savable;
    } cases[] = {{"4711", false}, {"", false}, {"  ", false}, {"4712", true}};
    for (const auto& c : cases) {
        typeInto(list->edNummer, QString::fromUtf8(c.text));
        EXPECT_EQ(list->btSpeichern->isEnabled(), c.savable) << c.text;
    }
    list->btSpeichern->click();
    EXPECT_EQ(list->items(), (QStringList{"4711", "4712"}));
    // Saving clears the edit. No row is selected afterwards, so Löschen is disabled.
    EXPECT_EQ(list->edNummer->text(), "");
    EXPECT_FALSE(list->btLoeschen->isEnabled());

    // Without a subscriber shown, the subscriber's list takes nothing.
    typeInto(dialog->tsRufnummern->edNummer, "089*");
    // This list belongs to a subscriber, and none is selected yet.
    EXPECT_FALSE(dialog->tsRufnummern->btSpeichern->isEnabled());
}

namespace {

// A mail system the test controls: each check waits at the gate while it is closed, and the test sees
// how many ran at once.
struct GatedMail {
    // Guards checked, because checks run off the GUI thread while the test reads the list.
    QMutex mutex;
    QStringList checked;
    // Set false to make a check report no connection, after the address has still been recorded.
    std::atomic<bool> reachable = true;
    // running counts checks between entry and their end, and mostAtOnce keeps the highest count
    // seen.
    std::atomic<int> running = 0, mostAtOnce = 0;
    // The semaphore starts with no permits. While gated, each check takes one, so the test lets N
    // checks through with release(N).
    QSemaphore gate;
    std::atomic<bool> gated = false;

    // The check ignores its abort flag. "chef" resolves to a full address, any other text without
    // '@' is unknown, and text with '@' resolves to itself.
    MailCheck check()
    {
        return {[this](const QString& address, QString* resolved, const std::atomic<bool>&) {
            // running goes up before the gate. A second check started while the first waits would
            // therefore raise mostAtOnce to 2.
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            if (gated) gate.acquire();
            {
                const QMutexLocker lock(&mutex);
                checked.append(address);
            }
            --running;
            // The reachability test comes after the address was recorded, so every attempt shows
            // up in checked.
            if (!reachable) return MailCheck::Result::NoConnection;
            if (address != "chef" && !address.contains('@')) return MailCheck::Result::Unknown;
            *resolved = address == "chef" ? "chef@example.org" : address;
            return MailCheck::Result::Known;
        }};
    }
    QStringList takeChecked()
    {
        const QMutexLocker lock(&mutex);
        // Returns the list and empties it, so each call sees only the checks since the previous
        // call.
        return std::exchange(checked, {});
    }
};

// The dialog has the answers of every check it started.
bool checksDone(const TfrmOptionen& dialog)
{
    // OK is disabled while any check is pending. Waits up to the given limit of 60000 for it to be
    // enabled again and returns whether that happened.
    return waitUntil([&] { return dialog.btOK->isEnabled(); }, 60000);
}

} // namespace

TEST_F(OptionsDialog, MailAddressIsCheckedWithTheMailSystem)
{
    GatedMail mail;
    ScriptedDialogs dialogs;
    auto dialog = open(mail.check());
    // Lets queued startup work run, so a check started by opening the dialog would be recorded
    // before the assertion.
    QCoreApplication::processEvents();
    EXPECT_TRUE(mail.takeChecked().isEmpty()); // showing stored values checks nothing

    // typed goes into the address field and shown is what the field holds afterwards. A resolved
    // address replaces the typed text only when the check answers known.
    const struct {
        const char* page;
        bool reachable;
        const char* typed;
        const char* error; // empty: accepted
        const char* shown;
    } cases[] = {
        {"group", false, "chef", "Konnte keine Verbindung zur MAPI bekommen", "chef"},
        {"group", true, "fremd", "Empfänger \"fremd\" unbekannt", "fremd"},
        {"group", true, "chef", "", "chef@example.org"},
        {"subscriber", true, "fremd", "Empfänger \"fremd\" unbekannt", "fremd"},
        {"subscriber", true, "chef", "", "chef@example.org"},
    };
    // Selecting Chef first makes the subscriber's mail page usable for the last two rows.
    selectSubscriber(*dialog, "Chef");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.typed);
        TMailSeite* page = QString(c.page) == "group" ? dialog->tsMail : dialog->tsTeilnehmerMail;
        // Unchecking without a click sets up each row, so that the click below turns the box on
        // and starts a check.
        page->chkMail->setChecked(false);
        typeInto(page->edMailTo, QString::fromUtf8(c.typed));
        mail.reachable = c.reachable;
        // The error is queued only for rows that expect one, before the click that leads to it.
        if (*c.error) dialogs.expectError(QString::fromUtf8(c.error));
        page->chkMail->click(); // checking the box checks the address
        ASSERT_TRUE(checksDone(*dialog));
        EXPECT_EQ(mail.takeChecked(), QStringList{QString::fromUtf8(c.typed)});
        // The box stays on only when the check answered known. For example, the unknown "fremd"
        // turns it off again and the text stays as typed.
        EXPECT_EQ(page->chkMail->isChecked(), *c.error == 0);
        EXPECT_EQ(page->edMailTo->text(), QString::fromUtf8(c.shown));
    }

    // Leaving the edited field checks again; leaving it unedited does not.
    typeInto(dialog->tsMail->edMailTo, "chef");
    dialog->tsMail->chkMail->setChecked(true);
    ASSERT_TRUE(checksDone(*dialog));
    mail.takeChecked();
    typeInto(dialog->tsMail->edMailTo, "chef");
    // Enter after typing counts as leaving an edited field: one check runs and "chef" is replaced
    // by its resolved address.
    QTest::keyClick(dialog->tsMail->edMailTo, Qt::Key_Return);
    ASSERT_TRUE(checksDone(*dialog));
    EXPECT_EQ(dialog->tsMail->edMailTo->text(), "chef@example.org");
    EXPECT_EQ(mail.takeChecked(), QStringList{"chef"});
    // The text is unchanged since the last check, so this Enter starts none.
    QTest::keyClick(dialog->tsMail->edMailTo, Qt::Key_Return);
    ASSERT_TRUE(checksDone(*dialog));
    EXPECT_TRUE(mail.takeChecked().isEmpty());
}

// A check that is still waiting for the mail system: the dialog says so, stays usable, runs one check
// at a time, and gives each answer to the group or subscriber it was asked for.
TEST_F(OptionsDialog, MailCheckAnswersWhereItWasAsked)
{
    // A second group with mail already on, so its check later runs on a group that is not shown.
    TMSNGruppen groups = baseline();
    TMSN privat;
    privat.Name = "Privat";
    privat.MSN = {"0815"};
    privat.Mail = true;
    privat.MailTo = "privat@example.org";
    groups.Gruppen.append(privat);
    ASSERT_TRUE(groups.SaveGroups());

    GatedMail mail;
    // With the gate closed, every check blocks until the test releases permits.
    mail.gated = true;
    ScriptedDialogs dialogs;
    auto dialog = open(mail.check());
    ASSERT_EQ(dialog->cbGruppe->currentText(), "Büro");
    typeInto(dialog->tsMail->edMailTo, "fremd");
    // The first check, for Büro, starts and waits at the gate.
    dialog->tsMail->chkMail->click();
    // Asked while the first runs: it waits its turn.
    selectSubscriber(*dialog, "Chef");
    typeInto(dialog->tsTeilnehmerMail->edMailTo, "chef");
    // The subscriber's check is asked for while the first still waits, so it is queued behind it.
    dialog->tsTeilnehmerMail->chkMail->click();
    EXPECT_TRUE(dialog->lbMailPruefung->isVisible());
    EXPECT_FALSE(dialog->btOK->isEnabled());

    // Meanwhile the user goes on to the other group and asks for its check too.
    dialog->cbGruppe->setCurrentIndex(1);
    ASSERT_EQ(dialog->tsMail->edMailTo->text(), "privat@example.org");
    // Two clicks switch Privat's box off and on again, which queues a third check for its stored
    // address.
    dialog->tsMail->chkMail->click();
    dialog->tsMail->chkMail->click();
    dialogs.expectError("Empfänger \"fremd\" unbekannt");
    // Three permits let the three queued checks through one after another.
    mail.gate.release(3);
    ASSERT_TRUE(checksDone(*dialog));
    EXPECT_EQ(mail.mostAtOnce.load(), 1);
    // The checks run in the order they were asked for.
    EXPECT_EQ(mail.takeChecked(), (QStringList{"fremd", "chef", "privat@example.org"}));
    EXPECT_FALSE(dialog->lbMailPruefung->isVisible());

    // The shown group is untouched; Büro and its subscriber got their answers.
    EXPECT_TRUE(dialog->tsMail->chkMail->isChecked());
    EXPECT_EQ(dialog->tsMail->edMailTo->text(), "privat@example.org");
    dialog->btOK->click();
    const TMSNGruppen after = stored();
    ASSERT_EQ(after.Gruppen.size(), 2);
    EXPECT_EQ(after.Gruppen[1], privat);
    // "fremd" was unknown, so Büro's mail is off and the typed text is kept.
    EXPECT_FALSE(after.Gruppen[0].Mail);
    EXPECT_EQ(after.Gruppen[0].MailTo, "fremd");
    EXPECT_TRUE(after.Gruppen[0].Teilnehmer[0].Mail);
    EXPECT_EQ(after.Gruppen[0].Teilnehmer[0].MailTo, "chef@example.org");

    // A dialog closed while its check still waits: the late answer goes nowhere.
    dialog = open(mail.check());
    typeInto(dialog->tsMail->edMailTo, "chef");
    dialog->tsMail->chkMail->setChecked(false);
    dialog->tsMail->chkMail->click();
    // OK stays disabled while the check waits at the gate.
    ASSERT_FALSE(dialog->btOK->isEnabled());
    // Destroying the dialog while its worker still waits must not leave the answer anywhere to
    // land.
    dialog.reset();
    // One permit lets the waiting check finish after its dialog is gone.
    mail.gate.release();
    ASSERT_TRUE(waitUntil([&] { return mail.takeChecked() == QStringList{"chef"}; }));
    QTest::qWait(100); // the worker's end reaches the event loop
}

// The same with the program's own check against a mail server that is slow to answer.
TEST_F(OptionsDialog, SlowMailServerKeepsTheDialogUsable)
{
    // The sink holds back its answers, so the check is still running when the test acts.
    MailSinkProcess sink(TestEnvironment::root() + "/slow-sink", {"--delay", "2"});
    // Port 0 means the sink did not start, and the steps below would be meaningless.
    ASSERT_NE(sink.port(), 0);
    const QString settings = TestEnvironment::root() + "/Mail.ini";
    QFile ini(settings);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Settings for the check: the local sink without TLS, a sender, a time limit of 20 and an
    // alias that maps Chef to a full address.
    ini.write(QStringLiteral("[Mail]\r\nServer=127.0.0.1\r\nPort=%1\r\nTLS=0\r\nAbsender=ab@example.org\r\n"
                             "Zeitlimit=20\r\n[Aliase]\r\nChef=chef@example.org\r\n")
                  .arg(sink.port())
                  .toUtf8());
    ini.close();
    // Maps the program's result codes onto the three answers. Any code other than success or
    // unknown recipient counts as no connection. The dialog's abort flag is passed on, so a check
    // can be cut short.
    const MailCheck check{[settings](const QString& address, QString* resolved, const std::atomic<bool>& abort) {
        const int result = CheckMailAddress(settings, address, resolved, &abort);
        return result == SUCCESS_SUCCESS           ? MailCheck::Result::Known
               : result == MAPI_E_UNKNOWN_RECIPIENT ? MailCheck::Result::Unknown
                                                    : MailCheck::Result::NoConnection;
    }};
    TMSNGruppen groups = baseline();
    TMSN privat;
    privat.Name = "Privat";
    privat.MSN = {"0815"};
    groups.Gruppen.append(privat);
    ASSERT_TRUE(groups.SaveGroups());

    ScriptedDialogs dialogs;
    auto dialog = open(check);
    // "Chef" is found as an alias in the settings file.
    typeInto(dialog->tsMail->edMailTo, "Chef");
    dialog->tsMail->chkMail->click();
    // The click has returned while the server still holds its answer back.
    dialog->cbGruppe->setCurrentIndex(1);
    EXPECT_TRUE(dialog->lbMailPruefung->isVisible());
    // Typing into Privat's field while Büro's check is pending must not be overwritten by Büro's
    // answer.
    typeInto(dialog->tsMail->edMailTo, "privat@example.org");
    ASSERT_TRUE(checksDone(*dialog));
    EXPECT_EQ(dialog->tsMail->edMailTo->text(), "privat@example.org");
    // Privat's box was never clicked, so it stays off.
    EXPECT_FALSE(dialog->tsMail->chkMail->isChecked());
    dialog->btOK->click();
    const TMSNGruppen after = stored();
    ASSERT_EQ(after.Gruppen.size(), 2);
    // Büro got the alias resolved and its mail switched on, although another group was shown when
    // the answer came.
    EXPECT_EQ(after.Gruppen[0].MailTo, "chef@example.org");
    EXPECT_TRUE(after.Gruppen[0].Mail);
    EXPECT_EQ(after.Gruppen[1].MailTo, "privat@example.org");
    EXPECT_FALSE(after.Gruppen[1].Mail);
}

// ---- greetings -------------------------------------------------------------------------------------

namespace {

// Walks the tree depth first and indents each caption by two spaces per level. For example, a node
// three levels down reads "      neuer Code abgelehnt", with six spaces.
QStringList treeCaptions(const QTreeWidget* tree)
{
    QStringList captions;
    std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int depth) {
        captions.append(QString(depth * 2, ' ') + item->text(0));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return captions;
}

} // namespace

TEST_F(OptionsDialog, GreetingTreeShowsPeriodsBelowTheirGreeting)
{
    TMSNGruppen groups = baseline();
    // One period under Endansage, and one file for a fixed remote-inquiry node. The entry under an
    // unknown top name is added as well, and none of the three adds a node besides the period.
    groups.Gruppen[0].Ansagetexte.append(TAnsagetext{"Endansage\\Sa 10:00-12:00", "/a/Sa.wav"});
    groups.Gruppen[0].Ansagetexte.append(TAnsagetext{"Fernabfrage\\Ansage Hauptmenü", "/a/Menü.wav"});
    groups.Gruppen[0].Ansagetexte.append(TAnsagetext{"Unbekannt\\Mo 01:00-02:00", "/a/x.wav"});
    ASSERT_TRUE(groups.SaveGroups());
    auto dialog = open();
    const QStringList captions = treeCaptions(dialog->tsAnsagen->tvAnsagen);
    // Periods appear as indented children directly under their greeting.
    EXPECT_EQ(captions.mid(0, 6), (QStringList{"Hauptansage", "  Mo-Fr 08:00-17:00", "Endansage", "  Sa 10:00-12:00",
                                               "Piepton", "Fernabfrage"}));
    // 21 fixed nodes plus the Mo-Fr and Sa periods make 23.
    EXPECT_EQ(captions.size(), 23); // the 21 fixed nodes and the two periods
    EXPECT_TRUE(captions.contains("      neuer Code abgelehnt"));

    TAnsagenSeite* page = dialog->tsAnsagen;
    // A top-level greeting offers adding a period, a period changing and deleting it, and the
    // remote-inquiry greetings have none.
    const struct {
        const char* node;
        bool periods, add, change, import;
    } nodes[] = {
        {"Hauptansage", true, true, false, true},
        {"Hauptansage\\Mo-Fr 08:00-17:00", true, false, true, true},
        {"Fernabfrage", false, false, false, false},
        {"Fernabfrage\\Ansage Hauptmenü", false, false, false, true},
        {"Fernabfrage\\Config-Menü\\Code ändern", false, false, false, false},
    };
    for (const auto& n : nodes) {
        SCOPED_TRACE(n.node);
        // selectName takes the same backslash path that the entries store.
        ASSERT_TRUE(page->selectName(QString::fromUtf8(n.node)));
        EXPECT_EQ(page->gbZeitabhaengig->isVisibleTo(page), n.periods);
        EXPECT_EQ(page->btZeitZufuegen->isEnabled(), n.add);
        EXPECT_EQ(page->btZeitAendern->isEnabled(), n.change);
        EXPECT_EQ(page->btZeitLoeschen->isEnabled(), n.change);
        EXPECT_EQ(page->btImport->isEnabled(), n.import);
    }
}

TEST_F(OptionsDialog, PeriodsAreAddedChangedAndDeletedThroughThePeriodDialog)
{
    auto dialog = open();
    TAnsagenSeite* page = dialog->tsAnsagen;
    ASSERT_TRUE(page->selectName("Endansage"));

    // An invalid period cannot be confirmed: the dialog is left with "Abbruch" and nothing is added.
    whenModal<TfrmZeitraum>([](TfrmZeitraum& period) {
        // "Fr-Mo 08:00-17:00" is a period this test expects the dialog to refuse.
        QTest::keyClicks(period.edZeitraum, "Fr-Mo 08:00-17:00");
        EXPECT_FALSE(period.btOK->isEnabled());
        period.btAbbruch->click();
    });
    page->btZeitZufuegen->click();
    // Leaving with Abbruch changes no entries.
    EXPECT_EQ(dialog->Gruppen().Gruppen[0].Ansagetexte, baseline().Gruppen[0].Ansagetexte);

    whenModal<TfrmZeitraum>([](TfrmZeitraum& period) {
        // A new period starts with an empty text.
        EXPECT_EQ(period.text(), "");
        QTest::keyClicks(period.edZeitraum, "Sa-So 10:00-12:00");
        period.btOK->click();
    });
    page->btZeitZufuegen->click();
    // The new variant becomes the selected node.
    EXPECT_EQ(page->selectedName(), "Endansage\\Sa-So 10:00-12:00");

    // Changing keeps the file of the variant.
    ASSERT_TRUE(page->selectName("Hauptansage\\Mo-Fr 08:00-17:00"));
    whenModal<TfrmZeitraum>([](TfrmZeitraum& period) {
        EXPECT_EQ(period.text(), "Mo-Fr 08:00-17:00");
        // Selecting all makes the typed text replace the old period.
        period.edZeitraum->selectAll();
        QTest::keyClicks(period.edZeitraum, "Mo-Do 07:00-16:00");
        period.btOK->click();
    });
    page->btZeitAendern->click();
    EXPECT_EQ(page->selectedName(), "Hauptansage\\Mo-Do 07:00-16:00");

    dialog->btOK->click();
    // The added period has no file, so its entry is stored with an empty file name. The changed
    // variant keeps Tag.wav.
    const QList<TAnsagetext> expected = {{"Hauptansage", "/a/Haupt.wav"},
                                         {"Hauptansage\\Mo-Do 07:00-16:00", "/a/Tag.wav"},
                                         {"Endansage\\Sa-So 10:00-12:00", ""}};
    EXPECT_EQ(stored().Gruppen[0].Ansagetexte, expected);

    // Deleting the variant removes its entry.
    auto again = open();
    ASSERT_TRUE(again->tsAnsagen->selectName("Endansage\\Sa-So 10:00-12:00"));
    again->tsAnsagen->btZeitLoeschen->click();
    // The deleted node's position no longer exists, so the selection falls back to the first node.
    EXPECT_EQ(again->tsAnsagen->selectedName(), "Hauptansage"); // the position is gone: the first node
    again->btOK->click();
    EXPECT_EQ(stored().Gruppen[0].Ansagetexte, expected.mid(0, 2));
}

TEST_F(OptionsDialog, ImportedGreetingIsStoredForTheLine)
{
    const QString sourceDir = TestEnvironment::root() + "/quellen/";
    QDir().mkpath(sourceDir);
    const QString cd = sourceDir + "Begrüßung.wav";
    // Writes a tone at 44100 Hz, two channels, 16 bit and 1.5 seconds, as the length checks below
    // confirm.
    ASSERT_TRUE(OptionsTest::writeTone(cd, 44100, 2, 16, 1.5));
    const QString old = sourceDir + "alt.wav";
    ASSERT_TRUE(OptionsTest::writeTone(old, 11025, 1, 8, 0.5));

    ScriptedDialogs dialogs;
    auto dialog = open();
    TAnsagenSeite* page = dialog->tsAnsagen;
    ASSERT_TRUE(page->selectName("Piepton"));
    EXPECT_TRUE(page->btImport->isEnabled());
    EXPECT_FALSE(page->btExport->isEnabled());

    // Imported twice: one entry, the second file; the first converted file stays and the name is not reused.
    dialogs.expectChooseFile(old).expectChooseFile(cd);
    page->btImport->click();
    page->btImport->click();
    EXPECT_EQ(dialogs.log().value(0), "chooseFile: Ansagetext importieren");
    const TTeilnehmer& group = dialog->Gruppen().Gruppen[0];
    const QString storedFile = ABConsts::GreetingDir() + "Begrüßung.wav";
    // The second import replaced the node's entry instead of adding one.
    EXPECT_EQ(group.Ansagetexte.count(TAnsagetext{"Piepton", storedFile}), 1);
    EXPECT_FALSE(std::any_of(group.Ansagetexte.begin(), group.Ansagetexte.end(),
                             [](const TAnsagetext& e) { return e.Name == "Piepton" && e.Datei.endsWith("alt.wav"); }));

    {
        TWave wave(storedFile, TWave::ReadFileOrResource);
        ASSERT_TRUE(wave.IsOpen());
        EXPECT_EQ(wave.format().samplesPerSec, 8000u);
        EXPECT_EQ(wave.format().channels, 1);
        EXPECT_EQ(wave.format().bitsPerSample, 16);
        // 1.5 s × 8000 samples/s × 2 bytes = 24000 data bytes, with 16 bytes allowed either way
        // for conversion rounding.
        EXPECT_NEAR(double(wave.dataSize()), 1.5 * 8000 * 2, 2 * 8.0);
    }
    EXPECT_EQ(page->lbDateiname->text(), storedFile);
    EXPECT_EQ(page->lbFormat->text(), "PCM 8000Hz 16bit mono");
    // The length is shown with a decimal comma.
    EXPECT_EQ(page->lbLaenge->text(), "1,5 sek.");
    EXPECT_TRUE(page->btPlay->isEnabled());
    EXPECT_TRUE(QFile::exists(cd)); // the source is not touched
    // The first converted file is left in the greeting directory, so the second import could not
    // reuse its name.
    EXPECT_TRUE(QFile::exists(ABConsts::GreetingDir() + "alt.wav"));

    // Importing a file of the same name does not overwrite the greeting in use.
    ASSERT_TRUE(page->selectName("Endansage"));
    dialogs.expectChooseFile(cd);
    page->btImport->click();
    // Begrüßung.wav is already used by Piepton, so the new file gets the " (2)" suffix instead of
    // replacing it.
    EXPECT_EQ(GreetingEntryFile(dialog->Gruppen().Gruppen[0].Ansagetexte, "Endansage"),
              ABConsts::GreetingDir() + "Begrüßung (2).wav");

    // A file the reader refuses is reported and changes nothing.
    const QString broken = sourceDir + "kaputt.wav";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header the wave reader refuses.
    file.write("RIFF\x04\x00\x00\x00WAVX");
    file.close();
    // The error names the refused file.
    dialogs.expectChooseFile(broken).expectError("kaputt.wav");
    const auto before = dialog->Gruppen().Gruppen[0].Ansagetexte;
    page->btImport->click();
    EXPECT_EQ(dialog->Gruppen().Gruppen[0].Ansagetexte, before);

    dialog->btOK->click();
    // The converted file name survives OK and reload.
    EXPECT_EQ(GreetingEntryFile(stored().Gruppen[0].Ansagetexte, "Piepton"), storedFile);
}

TEST_F(OptionsDialog, GreetingsArePlayedExportedAndDeleted)
{
    const QString greeting = ABConsts::GreetingDir() + "Hauptansage.wav";
    QDir().mkpath(ABConsts::GreetingDir());
    ASSERT_TRUE(OptionsTest::writeTone(greeting, 8000, 1, 16, 2.0));
    const QString broken = ABConsts::GreetingDir() + "kaputt.wav";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A RIFF header without chunks, which the reader cannot read.
    file.write("RIFF\x04\x00\x00\x00WAVE");
    file.close();
    TMSNGruppen groups = baseline();
    // Three entries: a readable file, the unreadable one and a file that does not exist.
    groups.Gruppen[0].Ansagetexte = {{"Hauptansage", greeting}, {"Endansage", broken}, {"Piepton", "/fehlt.wav"}};
    ASSERT_TRUE(groups.SaveGroups());

    ScriptedDialogs dialogs;
    auto dialog = open();
    TAnsagenSeite* page = dialog->tsAnsagen;

    // Info of a good, a broken and a missing file.
    ASSERT_TRUE(page->selectName("Hauptansage"));
    EXPECT_EQ(page->lbFormat->text(), "PCM 8000Hz 16bit mono");
    EXPECT_EQ(page->lbLaenge->text(), "2,0 sek.");
    ASSERT_TRUE(page->selectName("Endansage"));
    // An unreadable file shows "Fehler!" as its format and "?" as its length.
    EXPECT_EQ(page->lbFormat->text(), "Fehler!");
    EXPECT_EQ(page->lbLaenge->text(), "?");
    ASSERT_TRUE(page->selectName("Piepton"));
    // A missing file shows no name, and play and export are disabled.
    EXPECT_EQ(page->lbDateiname->text(), "");
    EXPECT_FALSE(page->btPlay->isEnabled());
    EXPECT_FALSE(page->btExport->isEnabled());
    EXPECT_TRUE(page->btLoeschen->isEnabled()); // an entry whose file is gone can still go

    // Playing, stopping, running out, and a busy device.
    ASSERT_TRUE(page->selectName("Hauptansage"));
    page->btPlay->click();
    // The recording player logs each file it was asked to play.
    EXPECT_EQ(player->played, QStringList{greeting});
    EXPECT_FALSE(page->btPlay->isEnabled());
    EXPECT_TRUE(page->btStop->isEnabled());
    page->btStop->click();
    EXPECT_FALSE(player->playing);
    EXPECT_TRUE(page->btPlay->isEnabled());
    EXPECT_FALSE(page->btStop->isEnabled());
    page->btPlay->click();
    // Ending playback from the player side enables Play again, just as Stop does.
    player->finish();
    EXPECT_TRUE(page->btPlay->isEnabled());
    EXPECT_FALSE(page->btStop->isEnabled());
    // A busy device makes play report busy: the error box is shown and Play stays enabled.
    player->busy = true;
    dialogs.expectError("Soundausgabegerät bereits belegt. Bitte später noch einmal versuchen.");
    page->btPlay->click();
    EXPECT_TRUE(page->btPlay->isEnabled());

    // Export replaces an existing file with a copy.
    const QString target = TestEnvironment::root() + "/export.wav";
    ASSERT_TRUE(OptionsTest::writeTone(target, 8000, 1, 16, 0.1));
    // The save dialog answers with a file that already exists, and the export overwrites it byte
    // for byte.
    dialogs.expectChooseSaveFile(target);
    page->btExport->click();
    QFile a(greeting), b(target);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());

    // Deleting removes the entry and leaves the file.
    page->btLoeschen->click();
    EXPECT_TRUE(QFile::exists(greeting));
    EXPECT_FALSE(HasGreetingEntry(dialog->Gruppen().Gruppen[0].Ansagetexte, "Hauptansage"));
    EXPECT_FALSE(page->btLoeschen->isEnabled());
    EXPECT_FALSE(page->btExport->isEnabled());
}

// Whatever the wave reader does not take is shown as an error and can be neither played nor exported.
TEST_F(OptionsDialog, UnreadableGreetingsCannotBePlayedOrExported)
{
    // The size field counts "WAVE" plus the chunks. For format plus data it is 4 + 36 = 40, so the
    // whole file is 48 bytes.
    const auto riff = [](const QByteArray& chunks) {
        QByteArray bytes = "RIFF";
        const quint32 size = quint32(4 + chunks.size());
        bytes.append(reinterpret_cast<const char*>(&size), 4);
        return bytes + "WAVE" + chunks;
    };
    // "fmt " of 8 kHz mono 16-bit PCM, and a data chunk of two samples.
    const QByteArray format = QByteArray("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 24);
    const QByteArray data = QByteArray("data\x04\0\0\0\x01\0\x02\0", 12);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"no chunks", riff({})},
        {"no data chunk", riff(format)},
        {"no format chunk", riff(data)},
        {"size field longer than the file", riff(format + data).left(30)},
        {"no RIFF file", "Hallo"},
    };
    QDir().mkpath(ABConsts::GreetingDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = ABConsts::GreetingDir() + "kaputt.wav";
        // The same file name is rewritten for each case; Truncate drops the previous bytes.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        TMSNGruppen groups = baseline();
        groups.Gruppen[0].Ansagetexte = {{"Hauptansage", file}};
        ASSERT_TRUE(groups.SaveGroups());
        // A new dialog for each case, so the page reads the file anew.
        auto dialog = open();
        TAnsagenSeite* page = dialog->tsAnsagen;
        ASSERT_TRUE(page->selectName("Hauptansage"));
        EXPECT_EQ(page->lbDateiname->text(), file);
        EXPECT_EQ(page->lbFormat->text(), "Fehler!");
        EXPECT_EQ(page->lbLaenge->text(), "?");
        EXPECT_FALSE(page->btPlay->isEnabled());
        EXPECT_FALSE(page->btExport->isEnabled());
        // An entry with an unreadable file can still be deleted or replaced by an import.
        EXPECT_TRUE(page->btLoeschen->isEnabled());
        EXPECT_TRUE(page->btImport->isEnabled());
    }
    // The same header with both chunks is read.
    QFile good(ABConsts::GreetingDir() + "kaputt.wav");
    ASSERT_TRUE(good.open(QIODevice::WriteOnly | QIODevice::Truncate));
    good.write(riff(format + data));
    good.close();
    auto dialog = open();
    ASSERT_TRUE(dialog->tsAnsagen->selectName("Hauptansage"));
    EXPECT_EQ(dialog->tsAnsagen->lbFormat->text(), "PCM 8000Hz 16bit mono");
    EXPECT_TRUE(dialog->tsAnsagen->btPlay->isEnabled());
}

TEST_F(OptionsDialog, SubscriberGreetingsAreTheirOwn)
{
    ScriptedDialogs dialogs;
    const QString source = TestEnvironment::root() + "/chef.wav";
    ASSERT_TRUE(OptionsTest::writeTone(source, 8000, 1, 16, 0.25));
    auto dialog = open();
    selectSubscriber(*dialog, "Chef");
    // The subscriber has a separate greeting page.
    TAnsagenSeite* page = dialog->tsTeilnehmerAnsagen;
    ASSERT_TRUE(page->selectName("Hauptansage"));
    dialogs.expectChooseFile(source);
    page->btImport->click();
    dialog->btOK->click();

    const TMSN group = stored().Gruppen[0];
    // The group's greetings stay as they were.
    EXPECT_EQ(group.Ansagetexte, baseline().Gruppen[0].Ansagetexte);
    // The subscriber's new entry is appended after its existing Endansage.
    EXPECT_EQ(group.Teilnehmer[0].Ansagetexte,
              (QList<TAnsagetext>{{"Endansage", "/a/Chef.wav"}, {"Hauptansage", ABConsts::GreetingDir() + "chef.wav"}}));
}

TEST_F(OptionsDialog, OkReportsWhenTheConfigurationCannotBeSaved)
{
    ScriptedDialogs dialogs;
    auto dialog = open();
    dialog->tsAnrufe->edAnnahmeSek->setValue(50);
    {
        // The registry file cannot be replaced (a full disk).
        FileSizeLimit full(16);
        dialogs.expectError("nicht gespeichert");
        dialog->btOK->click();
    }
    // A failed save keeps the dialog open with the user's changes.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(stored().Gruppen, baseline().Gruppen);
    // A second OK, with room again, saves the changes that were kept.
    dialog->btOK->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored().Gruppen[0].AnnahmeSek, 50);
}

namespace {

// Returns an empty string when the log does not exist, so a case can require that nothing was
// logged.
QString errorLog()
{
    QFile log(ABConsts::ErrorLog());
    return log.open(QIODevice::ReadOnly) ? TextCodec::decode(log.readAll()) : QString();
}

} // namespace

// While the dialog is open, a call or another program changes the stored groups; OK writes only what
// the user changed, into the groups as they are stored by then.
TEST_F(OptionsDialog, OkKeepsWhatOthersStoredMeanwhile)
{
    // A helper program that writes one value, given as group, value name and value, into the
    // stored groups.
    const QString writer = QStringLiteral(GROUP_STORE_WRITER);
    const struct {
        const char* what;
        // The user's change in the open dialog; the second parameter lets a case queue prompts.
        std::function<void(TfrmOptionen&, ScriptedDialogs&)> edit; // the user, in the open dialog
        QString program;                                         // the other writer, meanwhile
        QStringList arguments;
        // The user's change, applied on top of the groups as stored after the other writer ran.
        std::function<void(TMSN&)> userChange; // the user's change, on the group as stored by then
        // Text the error log must name when both sides changed the same value; empty means the log
        // must stay empty.
        const char* overridden;                // what the log names; empty: nothing
    } cases[] = {
        {"deactivated by telephone, ring time changed here",
         [](auto& d, auto&) { d.tsAnrufe->edAnnahmeSek->setValue(42); }, writer, {"Büro", "Deaktiviert", "1"},
         [](TMSN& g) { g.AnnahmeSek = 42; }, ""},
        {"code changed by telephone, inquiry switched here", [](auto& d, auto&) { d.chkEnabled->click(); },
         writer, {"Büro", "Code", "*5555"}, [](TMSN& g) { g.Enabled = !baseline().Gruppen[0].Enabled; }, ""},
        {"greeting recorded by telephone, a period variant deleted here",
         [](auto& d, auto&) {
             ASSERT_TRUE(d.tsAnsagen->selectName("Hauptansage\\Mo-Fr 08:00-17:00"));
             d.tsAnsagen->btZeitLoeschen->click();
         },
         writer, {"Büro", "Hauptansage", "/a/Telefon.wav"},
         [](TMSN& g) { RemoveGreetingEntries(g.Ansagetexte, "Hauptansage\\Mo-Fr 08:00-17:00"); }, ""},
        {"deactivated by telephone, subscriber deleted here",
         [](auto& d, auto& dialogs) {
             selectSubscriber(d, "Chef");
             dialogs.expectAsk("Teilnehmer wirklich löschen ?", Button::Yes);
             d.btTeilnehmerLoeschen->click();
         },
         writer, {"Büro", "Deaktiviert", "1"}, [](TMSN& g) { g.Teilnehmer.clear(); }, ""},
        {"a group created by another program", [](auto& d, auto&) { d.tsAnrufe->edMaxDauer->setValue(300); },
         QStringLiteral(RUFWART_GROUP), {ABConsts::InstallDir(), "Privat", "0815"},
         [](TMSN& g) { g.MaxDauer = 300; }, ""},
        {"code changed by telephone and here: the user's code wins",
         [](auto& d, auto&) { typeInto(d.edCode, "*2468"); }, writer, {"Büro", "Code", "*5555"},
         [](TMSN& g) { g.Code = "*2468"; }, "Büro: Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeBaseline();
        // Each case starts without a log, so only its own entries are checked.
        QFile::remove(ABConsts::ErrorLog());
        ScriptedDialogs dialogs;
        auto dialog = open();
        c.edit(*dialog, dialogs);

        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        // The other writer runs to its end while the dialog stays open with the user's edit.
        other.start(c.program, c.arguments);
        ASSERT_TRUE(other.waitForFinished(60000));
        ASSERT_EQ(other.exitCode(), 0);
        // The expectation starts from what the other writer stored, not from the baseline.
        TMSNGruppen expected = stored();
        ASSERT_NE(expected.Gruppen, baseline().Gruppen); // the other writer did change something

        dialog->btOK->click();
        ASSERT_FALSE(dialog->isVisible());
        // group() looks the group up by name. The user's change is applied on top, so both
        // writers' changes must be in storage.
        c.userChange(*expected.group("Büro"));
        EXPECT_EQ(stored().Gruppen, expected.Gruppen);
        if (*c.overridden) {
            EXPECT_TRUE(errorLog().contains(QString::fromUtf8(c.overridden))) << errorLog().toStdString();
            EXPECT_TRUE(errorLog().contains("die Eingabe im Optionen-Dialog gilt"));
        } else {
            EXPECT_EQ(errorLog(), "");
        }
    }
}

// OK reads the groups it merges into under the file's lock: a writer that holds the lock when OK is
// clicked, and writes only once OK waits for it, keeps its change.
TEST_F(OptionsDialog, OkMergesIntoWhatAWriterHoldingTheFileStores)
{
    ScriptedDialogs dialogs;
    auto dialog = open();
    dialog->tsAnrufe->edAnnahmeSek->setValue(42);
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --hold the writer takes the file's lock, prints "locked" and waits before writing.
    other.start(QStringLiteral(GROUP_STORE_WRITER), {"Büro", "Code", "*5555", "--hold"});
    ASSERT_TRUE(other.waitForReadyRead(30000));
    // OK is clicked only after the writer reports that it holds the lock.
    ASSERT_EQ(other.readLine().trimmed(), "locked");
    // OK has to wait for the lock and read the groups after the writer has written, or the code
    // change would be lost.
    dialog->btOK->click();
    ASSERT_TRUE(other.waitForFinished(30000));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_FALSE(dialog->isVisible());
    TMSNGruppen expected = baseline();
    expected.group("Büro")->AnnahmeSek = 42;
    expected.group("Büro")->Code = "*5555";
    EXPECT_EQ(stored().Gruppen, expected.Gruppen);
}

// A code opens the remote inquiry to whoever keys it: it is empty (no inquiry) or "*" and four digits.
TEST_F(OptionsDialog, CodeIsEmptyOrStarAndFourDigits)
{
    // Part of the error text shown when a code breaks the rule.
    const QString refused = QStringLiteral("muss leer sein (keine Fernabfrage) oder aus \"*\" und vier Ziffern");
    const struct {
        const char* stored; // the code stored before the dialog opens
        const char* typed;  // nullptr: the field is left alone
        const char* kept;   // what the field holds after typing
        // With taken false, OK must show the error and keep the dialog open.
        bool taken;         // OK saves it
    } cases[] = {
        {"", nullptr, "", true}, // an untouched empty code stays empty
        {"*3917", "", "", true}, // cleared: the inquiry is shut
        {"*3917", "*2468", "*2468", true},
        {"*3917", "*", "*", false},
        {"*3917", "*1", "*1", false},
        {"*3917", "*12", "*12", false},
        {"*3917", "*123", "*123", false},
        {"*3917", "1234", "", true},      // without the "*" nothing is taken
        {"*3917", "*12a#4", "*124", false}, // only digits after it
        {"*3917", "*123456", "*1234", true},
        // Stored by other means and left alone: still refused.
        {"*", nullptr, "*", false},
        {"*12", nullptr, "*12", false},
        {"#1234", nullptr, "#1234", false},
        {"*12a4", nullptr, "*12a4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\", typed " + (c.typed ? c.typed : "nothing"));
        TMSNGruppen groups = baseline();
        groups.Gruppen[0].Code = QString::fromUtf8(c.stored);
        ASSERT_TRUE(groups.SaveGroups());
        ScriptedDialogs dialogs;
        auto dialog = open();
        // A second change, so the taken rows show that a write happened at all.
        dialog->tsAnrufe->edAnnahmeSek->setValue(42);
        if (c.typed) typeInto(dialog->edCode, QString::fromUtf8(c.typed));
        // The field filters input as typed: "1234" without a leading "*" leaves nothing, "*12a#4"
        // keeps only the digits as "*124", and "*123456" stops at four digits as "*1234".
        EXPECT_EQ(dialog->edCode->text(), QString::fromUtf8(c.kept));
        if (!c.taken) dialogs.expectError(refused);
        dialog->btOK->click();
        EXPECT_EQ(dialog->isVisible(), !c.taken);
        const TMSN after = stored().Gruppen[0];
        if (c.taken) {
            EXPECT_EQ(after.Code, QString::fromUtf8(c.kept));
            EXPECT_EQ(after.AnnahmeSek, 42);
            continue;
        }
        // A refused code writes nothing, not even the valid AnnahmeSek change.
        EXPECT_EQ(after, groups.Gruppen[0]); // nothing written
        // After the error the dialog shows the page that holds the code field.
        EXPECT_EQ(dialog->pcSeiten->currentWidget(), dialog->edCode->parentWidget());
        // A valid code is typed, and the same OK now saves.
        typeInto(dialog->edCode, "*1357");
        dialog->btOK->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(stored().Gruppen[0].Code, "*1357");
    }

    // A bad code in a group that is not shown: the dialog shows that group.
    TMSNGruppen groups = baseline();
    TMSN privat;
    privat.Name = "Privat";
    privat.MSN = {"0815"};
    privat.Code = "*12";
    groups.Gruppen.append(privat);
    ASSERT_TRUE(groups.SaveGroups());
    ScriptedDialogs dialogs;
    auto dialog = open();
    ASSERT_EQ(dialog->cbGruppe->currentText(), "Büro");
    // The error names the group whose code breaks the rule, and the dialog switches to that group.
    dialogs.expectError("\"Privat\" muss leer sein");
    dialog->btOK->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->cbGruppe->currentText(), "Privat");
    EXPECT_EQ(dialog->edCode->text(), "*12");
}

namespace {

// A stand-in aplay first on PATH for as long as it lives: it records its arguments, plays
// "/lang.wav" until killed, and finds the device taken for any file named "belegt.wav".
class FakeAplay {
public:
    // Writes an aplay shell script and puts its directory first on PATH. The previous PATH is kept
    // for the destructor.
    FakeAplay()
        : m_record(TestEnvironment::root() + "/aplay-args"),
          m_path(qgetenv("PATH"))
    {
        const QString bin = TestEnvironment::root() + "/bin/";
        QDir().mkpath(bin);
        // Arguments from earlier instances are removed, so recorded() shows only this instance's
        // calls.
        QFile::remove(m_record);
        QFile script(bin + "aplay");
        if (!script.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write the stand-in aplay";
        // The script appends all arguments to the record file and tests the second one, the file
        // after "-q". Any other file ends at once with status 0.
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$@\" >> '%1'\n"
                                    "case \"$2\" in\n"
                                    "  /lang.wav) exec sleep 60 ;;\n"
                                    "  */belegt.wav) echo 'audio open error: Device or resource busy' >&2; exit 1 ;;\n"
                                    "esac\n")
                         .arg(m_record)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending makes this directory win the PATH search for aplay for as long as the object
        // lives.
        qputenv("PATH", bin.toLocal8Bit() + ':' + m_path);
    }
    // Restores the PATH saved when the object was built.
    ~FakeAplay() { qputenv("PATH", m_path); }

    // Empty when the script has not run yet.
    QByteArray recorded() const
    {
        QFile args(m_record);
        return args.open(QIODevice::ReadOnly) ? args.readAll() : QByteArray();
    }

private:
    QString m_record;
    QByteArray m_path;
};

} // namespace

TEST(AplayPlayer, PlaysThroughAplayAndReportsTheEnd)
{
    FakeAplay aplay;
    AplayPlayer player;
    int ends = 0;
    int refusals = 0;
    // ends counts finished signals and refusals counts busy signals.
    QObject::connect(&player, &AnsagePlayer::finished, [&] { ++ends; });
    QObject::connect(&player, &AnsagePlayer::busy, [&] { ++refusals; });
    // The script returns at once for this file, so finished follows soon.
    EXPECT_TRUE(player.play("/kurz.wav"));
    EXPECT_TRUE(waitUntil([&] { return ends == 1; }));

    // Stopping a long greeting ends it at once; the next one plays.
    EXPECT_TRUE(player.play("/lang.wav"));
    // Waits until the script has started for lang.wav, so stop() meets a running process.
    ASSERT_TRUE(waitUntil([&] { return aplay.recorded().contains("lang"); }));
    EXPECT_EQ(ends, 1); // still playing
    // stop() reports the end before it returns, so ends is already 2 on the next line.
    player.stop();
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(player.play("/kurz.wav"));
    EXPECT_TRUE(waitUntil([&] { return ends == 3; }));
    // Each play passes "-q" and the file, one call per line.
    EXPECT_EQ(aplay.recorded(), "-q /kurz.wav\n-q /lang.wav\n-q /kurz.wav\n");
    EXPECT_EQ(refusals, 0);

    // A taken device is told before the end.
    EXPECT_TRUE(player.play("/belegt.wav"));
    EXPECT_TRUE(waitUntil([&] { return ends == 4; }));
    EXPECT_EQ(refusals, 1);
}

TEST_F(OptionsDialog, ATakenSoundDeviceIsToldWithTheProgramsPlayer)
{
    FakeAplay aplay;
    const QString greeting = ABConsts::GreetingDir() + "belegt.wav";
    QDir().mkpath(ABConsts::GreetingDir());
    ASSERT_TRUE(OptionsTest::writeTone(greeting, 8000, 1, 16, 0.1));
    TMSNGruppen groups = baseline();
    groups.Gruppen[0].Ansagetexte = {{"Hauptansage", greeting}};
    ASSERT_TRUE(groups.SaveGroups());

    ScriptedDialogs dialogs;
    // Built without a player argument, the dialog plays through aplay, which here is the script on
    // PATH.
    TfrmOptionen dialog; // with aplay
    TAnsagenSeite* page = dialog.tsAnsagen;
    ASSERT_TRUE(page->selectName("Hauptansage"));
    dialogs.expectError("Soundausgabegerät bereits belegt. Bitte später noch einmal versuchen.");
    page->btPlay->click();
    // The busy report arrives after the click has returned, so the test waits until the queued
    // error box has been answered.
    EXPECT_TRUE(waitUntil([&] { return dialogs.finished(); }));
    EXPECT_TRUE(waitUntil([&] { return page->btPlay->isEnabled(); }));
    EXPECT_FALSE(page->btStop->isEnabled());
}
