/*
 * Tests the exchange layer end to end. Covers how a body splits into CR-separated fields, which
 * four-character message ids are accepted, and how a journal reacts to Actualize and Foreground
 * depending on its selection. Also covers how a server folds a burst of Actualize into one
 * recount, that both transports carry the same notice once, that a second instance does not start,
 * and what happens when a transport cannot open. Journal and Server wrap the two endpoints and
 * count the callbacks they fire. settle pumps the event loop so that posted work runs before
 * counts are checked.
 */
#include "ipc/Exchange.h"

#include "IpcTestSupport.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Fields of a body are separated by carriage returns, as Exchange::Body builds them.
const QString CR = QStringLiteral("\r");

// A journal endpoint whose group tree the test sets, counting what it was asked to do.
struct Journal {
    // Selection is read through the lambda each time a notice is handled, so a test may set
    // selection after construction or after Start, as BothTransportsCarryOneNoticeHandledOnce
    // does.
    Journal()
    {
        exchange.Selection = [this] { return selection; };
        exchange.OnRefresh = [this] { ++refreshed; };
        exchange.OnForeground = [this] { ++foregrounded; };
        // Records every raw text, the four-character id included, so tests can compare what each
        // transport delivered.
        QObject::connect(&exchange, &TExchangeEndpoint::textArrived,
                         [this](const QString& t) { arrived << t; });
    }
    TRufbuchExchange exchange;
    TJournalSelection selection;
    int refreshed = 0;
    int foregrounded = 0;
    QStringList arrived;
};

// A server endpoint that counts its recounts (OnActualize) and records each raw text that arrives.
struct Server {
    Server()
    {
        exchange.OnActualize = [this] { ++actualized; };
        QObject::connect(&exchange, &TExchangeEndpoint::textArrived,
                         [this](const QString& t) { arrived << t; });
    }
    TRufwartExchange exchange;
    int actualized = 0;
    QStringList arrived;
};

// Lets posted work run (the journal's refresh request is posted).
void settle()
{
    // Two passes, so that work posted while the first pass runs also gets a chance to run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// FieldCount treats a trailing CR as closing the last field, not as opening an empty one: "A"+CR
// still gives 3. Two bare CRs give two empty fields, and a body of four fields is checked only up
// to its third.
TEST(Exchange, FieldRule)
{
    struct Case {
        QString body;
        int count;
        // Always three entries, because the loop below reads fields[n - 1] for n from 1 to 3.
        QStringList fields; // 1..3
    };
    const QList<Case> cases = {
        {"x", 1, {"x", "", ""}},
        {"Rufwart", 1, {"Rufwart", "", ""}},
        {"Rufwart" + CR + "Actualize" + CR, 2, {"Rufwart", "Actualize", ""}},
        {"Rufwart" + CR + "Actualize" + CR + "A", 3, {"Rufwart", "Actualize", "A"}},
        {"Rufwart" + CR + "Actualize" + CR + "A" + CR, 3, {"Rufwart", "Actualize", "A"}},
        {"a" + CR + "b" + CR + "c" + CR + "d", 4, {"a", "b", "c"}},
        {CR + CR, 2, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(Exchange::FieldCount(c.body), c.count);
        for (int n = 1; n <= 3; ++n) EXPECT_EQ(Exchange::Field(c.body, n), c.fields[n - 1]) << n;
        // One past the last field is always empty.
        EXPECT_EQ(Exchange::Field(c.body, c.count + 1), "");
    }
    // An empty third field adds nothing, so the body ends with the second field's CR.
    EXPECT_EQ(Exchange::Body("Rufbuch", "Actualize", ""), "Rufbuch" + CR + "Actualize" + CR);
}

// Accept takes the first four characters as the id and needs at least one more character. It
// refuses an id equal to the last accepted one whatever the sender, and takes any other id as new,
// even a smaller one.
TEST(Exchange, ReceiveRules)
{
    struct Step {
        QString text;
        bool handled;
        QString command, group;
    };
    // One LastMessageId across the steps, as in a running program.
    const QList<Step> steps = {
        {"ABCD", false, "", ""},       // 4 characters
        {"ABCDx", true, "", ""},       // 5: a one-character body, one field
        {"ABCDx", false, "", ""},      // the same id again
        {"0001Rufwart", true, "", ""}, // no CR: no command
        {"0002Rufwart" + CR + "Actualize" + CR, true, "Actualize", ""},
        {"0003Rufwart" + CR + "Actualize" + CR + "A", true, "Actualize", "A"},
        {"0003Rufbuch" + CR + "Foreground" + CR + "B", false, "", ""},  // same id from another sender
        {"0002Rufwart" + CR + "Actualize" + CR, true, "Actualize", ""}, // an older id counts as new
    };
    // Shared across steps, so each step sees the id left by the last accepted step.
    QString last;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text.toStdString());
        const auto notice = Exchange::Accept(s.text, last);
        ASSERT_EQ(notice.has_value(), s.handled);
        if (!notice) continue;
        EXPECT_EQ(notice->id, s.text.left(4));
        EXPECT_EQ(last, s.text.left(4));
        // The command is field 2 and the group field 3; "0001Rufwart" has a single field, so both
        // come back empty.
        EXPECT_EQ(notice->command, s.command);
        EXPECT_EQ(notice->group, s.group);
    }
}

// Actualize refreshes when the group equals the selected text exactly, when the root node is
// selected, or when nothing is selected. Foreground needs an exact match or the root and does
// nothing without a selection. Unknown commands, and commands that differ only in case, do
// nothing.
TEST(Exchange, JournalFollowsItsSelectedGroup)
{
    struct Case {
        TJournalSelection selection;
        QString command, group;
        int refreshed, foregrounded;
    };
    // Value-initialised, so no node is selected.
    const TJournalSelection none{};
    const TJournalSelection groupA{true, "A", false};
    // Aggregate order as used here: whether a node is selected, its text, and whether it is the
    // root node.
    const TJournalSelection root{true, Exchange::RootNodeText, true};
    // Carries the root's text but not the root flag, so it only matches a group spelled the same
    // way.
    const TJournalSelection namedLikeRoot{true, Exchange::RootNodeText, false};
    const QList<Case> cases = {
        {groupA, "Actualize", "B", 0, 0},
        {groupA, "Actualize", "A", 1, 0},
        {groupA, "Actualize", "a", 0, 0}, // groups compare exactly
        {groupA, "Actualize", "", 0, 0},
        {root, "Actualize", "B", 1, 0},
        {none, "Actualize", "B", 1, 0},
        {none, "Foreground", "B", 0, 0},
        {groupA, "Foreground", "A", 0, 1},
        {groupA, "Foreground", "B", 0, 0},
        {root, "Foreground", "B", 0, 1},
        {groupA, "Actualize", Exchange::RootNodeText, 0, 0},
        {namedLikeRoot, "Actualize", Exchange::RootNodeText, 1, 0},
        {groupA, "actualize", "A", 0, 0}, // commands are case-sensitive
        {none, "Reload", "A", 0, 0},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.selection.text + " " + c.command + " " + c.group).toStdString());
        // A fresh journal per case, so counters and the last id start from nothing.
        Journal journal;
        journal.selection = c.selection;
        // A hex counter padded to four characters: the eleventh case gets "000b".
        const QString tag = QString::number(++id, 16).rightJustified(4, '0');
        journal.exchange.ExchangeMessageAvail(tag + Exchange::Body("Rufwart", c.command, c.group));
        // The handler only posts the refresh, so the count is still zero here even in cases that
        // expect one.
        EXPECT_EQ(journal.refreshed, 0); // posted, not run inside the handler
        settle();
        EXPECT_EQ(journal.refreshed, c.refreshed);
        EXPECT_EQ(journal.foregrounded, c.foregrounded);
    }
}

// Three Actualize notices in a row lead to one recount once tmrActualize fires. Foreground from
// the journal never starts that timer. A later Actualize with an empty group still causes a second
// recount.
TEST(Exchange, ServerRecountsOnceForABurstOfActualize)
{
    Server server;
    for (const char* id : {"0001", "0002", "0003"})
        server.exchange.ExchangeMessageAvail(id + Exchange::Body("Rufbuch", "Actualize", "A"));
    server.exchange.ExchangeMessageAvail("0004" + Exchange::Body("Rufwart", "Foreground", "A"));
    // Polls until the timer has fired and the recount ran.
    ASSERT_TRUE(waitUntil([&] { return server.actualized > 0; }));
    EXPECT_FALSE(server.exchange.tmrActualize.isActive());
    EXPECT_EQ(server.actualized, 1);

    server.exchange.ExchangeMessageAvail("0005" + Exchange::Body("Rufwart", "Foreground", "A"));
    settle();
    EXPECT_FALSE(server.exchange.tmrActualize.isActive()); // "Foreground" means nothing to the server
    server.exchange.ExchangeMessageAvail("0006" + Exchange::Body("Rufbuch", "Actualize", ""));
    ASSERT_TRUE(waitUntil([&] { return server.actualized == 2; }));
}

// One Notify to ServerAndJournals reaches each endpoint twice, by mailslot and by copy-data, as
// identical text with the same id. The second copy is refused as a repeated id, so each side
// reacts once.
TEST(Exchange, BothTransportsCarryOneNoticeHandledOnce)
{
    ScriptedDialogs dialogs;
    Server server;
    Journal journal;
    ASSERT_TRUE(server.exchange.Start(dialogs));
    ASSERT_TRUE(journal.exchange.Start(dialogs));
    journal.selection = {true, "Privat", false};

    server.exchange.Notify(Exchange::Actualize, "Privat", Exchange::ServerAndJournals);
    // Two arrivals per endpoint, one for each transport.
    ASSERT_TRUE(waitUntil([&] { return journal.arrived.size() == 2 && server.arrived.size() == 2; }));
    settle();
    for (const QStringList& arrived : {journal.arrived, server.arrived}) {
        EXPECT_EQ(arrived[0], arrived[1]); // the same text, id included, by both ways
        EXPECT_EQ(arrived[0].mid(4), Exchange::Body("Rufwart", "Actualize", "Privat"));
    }
    EXPECT_NE(journal.arrived[0].left(4), "");
    // The accepted id is the one kept as the last.
    EXPECT_EQ(journal.exchange.LastMessageId(), journal.arrived[0].left(4));
    EXPECT_EQ(journal.refreshed, 1);
    // The server receives its own notice too; its recount goes through the timer, so it is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return server.actualized == 1; }));

    // The journal tells servers and journals, itself included.
    journal.exchange.Notify(Exchange::Foreground, "Privat", Exchange::JournalsOnly);
    ASSERT_TRUE(waitUntil([&] { return journal.arrived.size() == 4; }));
    EXPECT_EQ(journal.arrived[2].mid(4), Exchange::Body("Rufbuch", "Foreground", "Privat"));
    // The second copy of the Foreground notice is dropped, so the window comes forward once.
    EXPECT_EQ(journal.foregrounded, 1);
    // The server still has only the two texts from the Actualize notice.
    EXPECT_EQ(server.arrived.size(), 2);
}

// A second server finds the first one's mailslot and asks "Rufwart läuft bereits". Answering
// Cancel makes Start fail, while the first keeps its mailslot open.
TEST(Exchange, SecondServerSaysItRunsAndEnds)
{
    Server first;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(first.exchange.Start(dialogs));
    TRufwartExchange second;
    dialogs.expectAsk("Rufwart läuft bereits", Dialogs::Button::Cancel);
    EXPECT_FALSE(second.Start(dialogs));
    // Every scripted dialog was shown.
    EXPECT_TRUE(dialogs.finished());
    EXPECT_TRUE(first.exchange.mailslotExchange.Active());
}

// A second journal's Start fails without asking anything.
TEST(Exchange, SecondJournalEndsSilently)
{
    ScriptedDialogs dialogs; // any question fails the test
    Journal first;
    ASSERT_TRUE(first.exchange.Start(dialogs));
    TRufbuchExchange second;
    EXPECT_FALSE(second.Start(dialogs));
}

// For each endpoint in turn, a blocked mailslot makes Start show one error and still succeed. The
// other endpoint's notice, addressed only to it, then arrives by copy-data alone.
TEST(Exchange, WithoutMailslotNoticesStillArriveByCopyData)
{
    Server server;
    Journal journal;
    struct Case {
        TExchangeEndpoint* starting;
        TExchangeEndpoint* other;
        QString text;
        const int* reacted;
    };
    const QList<Case> cases = {
        {&server.exchange, &journal.exchange, "Rufwart konnte keinen Mailslot öffnen", &server.actualized},
        {&journal.exchange, &server.exchange, "Keine automatische Aktualisierung möglich (Mailslot-Fehler)",
         &journal.refreshed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starting->Name().toStdString());
        // Something in the way of the mailslot's lock: it cannot open, and no twin runs.
        const QString blocker = TmdCustomMailSlot::SocketPath(c.starting->Name()) + "+lock";
        ASSERT_TRUE(QDir().mkpath(blocker));
        ScriptedDialogs dialogs;
        dialogs.expectError(c.text, Dialogs::Button::Cancel);
        EXPECT_TRUE(c.starting->Start(dialogs)); // carries on
        EXPECT_FALSE(c.starting->mailslotExchange.Active());
        c.other->Notify(Exchange::Actualize, "", {c.starting->Name()});
        EXPECT_TRUE(waitUntil([&] { return *c.reacted == 1; }));
        // Removed so the next case and later tests can open the mailslot again.
        QDir(blocker).removeRecursively();
    }
}

// A runtime folder whose rufwart-ipc directory is open to others makes Start skip both transports.
// One error box shows both lines, separated by a newline, and Start still succeeds.
TEST(Exchange, UnusableFolderNamesBothTransportsThatAreOff)
{
    // Another user's folder, or one opened up to others: neither transport is made there, and the
    // box says so for both, not for the mailslot alone.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString open = TestEnvironment::root() + "/runtime-shared";
    ASSERT_TRUE(QDir().mkpath(open + "/rufwart-ipc"));
    // Owner rights plus read, write and execute for others make the folder unusable.
    QFile::setPermissions(open + "/rufwart-ipc", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    qputenv("XDG_RUNTIME_DIR", open.toLocal8Bit());
    struct Case {
        std::function<std::unique_ptr<TExchangeEndpoint>()> make;
        QString text;
    };
    const Case cases[] = {
        {[] { return std::make_unique<TRufwartExchange>(); },
         "Rufwart konnte keinen Mailslot öffnen\nRufwart konnte keinen Empfang für Fensternachrichten öffnen"},
        {[] { return std::make_unique<TRufbuchExchange>(); },
         "Keine automatische Aktualisierung möglich (Mailslot-Fehler)\n"
         "Keine automatische Aktualisierung möglich (Fensternachrichten-Fehler)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh endpoint per case, so neither transport is left over from the previous one.
        const auto endpoint = c.make();
        ScriptedDialogs dialogs;
        dialogs.expectError(c.text, Dialogs::Button::Cancel);
        EXPECT_TRUE(endpoint->Start(dialogs)); // carries on without notices
        EXPECT_TRUE(dialogs.finished());
        EXPECT_FALSE(endpoint->mailslotExchange.Active());
        // The copy-data receiver was not opened either.
        EXPECT_FALSE(endpoint->localslotRX.Listening());
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
}
