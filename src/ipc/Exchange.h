#pragma once
// The notices by which server and journal keep each other up to date: "Actualize" (messages changed,
// reload) and "Foreground" (a call is coming in), each naming an MSN group. Every notice goes out
// twice, by mailslot and by copy-data, under one message id, and the receiver acts on the first copy.
//
// How a program uses it:
//   Rufwart:  TRufwartExchange exchange; exchange.OnActualize = [..] { recount new messages, tray };
//             if (!exchange.Start(Dialogs::instance())) return 0;  // another Rufwart runs: end
//             exchange.Notify(Exchange::Actualize, group, Exchange::ServerAndJournals);
//   Rufbuch:  TRufbuchExchange exchange; exchange.Selection = [..] { the group tree's selected node };
//             exchange.OnRefresh = [..] { to the front, reload groups and list };
//             exchange.OnForeground = [..] { restore when minimised, else bring to the front };
//             if (!exchange.Start(Dialogs::instance())) return 0;  // ends silently, skip the list load
// Start shows the boxes of a failed start; after "MailSlotFailed" the program carries on and still
// hears notices by copy-data. The endpoint closes its mailslot when destroyed.
#include "ipc/fxComm.h"
#include "ipc/mdMailSlot.h"

#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class Dialogs;

namespace Exchange {

inline const QString Actualize = QStringLiteral("Actualize");
inline const QString Foreground = QStringLiteral("Foreground");
inline const QString RootNodeText = QStringLiteral("alle MSN-Gruppen"); // the journal's all-groups node
inline const QChar FieldSeparator = QChar(13);
// Each program's name: its mailslot, its window title and the sender field of its notices (the same
// names as the shared constants of the installation; this folder does not build on those).
inline const QString ServerName = QStringLiteral("Rufwart");
inline const QString JournalName = QStringLiteral("Rufbuch");
// Who hears a notice: both programs (counts and lists change) or journals only (memos, names).
inline const QStringList ServerAndJournals = {ServerName, JournalName};
inline const QStringList JournalsOnly = {JournalName};

// Fields of a body: separated by CR; a body ending in CR has no empty field after it.
int FieldCount(const QString& body);
QString Field(const QString& body, int n); // counted from 1; empty beyond the count
QString Body(const QString& sender, const QString& command, const QString& group);

struct Notice {
    QString id;
    QString sender;
    QString command;
    QString group;
};
// The receive rules: a text under 5 characters or with the id just handled is ignored (nullopt);
// otherwise its id becomes lastMessageId and its fields are returned.
std::optional<Notice> Accept(const QString& text, QString& lastMessageId);

} // namespace Exchange

// The journal's group tree when a notice arrives.
struct TJournalSelection {
    bool selected = false; // a node is selected
    QString text;          // its text
    bool isRoot = false;   // it is the node of all groups
};
// Whether a journal reloads on "Actualize" / comes forward on "Foreground" for a group.
bool JournalActualizeWanted(const TJournalSelection& selection, const QString& group);
bool JournalForegroundWanted(const TJournalSelection& selection, const QString& group);

// One program's side of the exchange: its mailslot, its copy-data pair and LastMessageId.
class TExchangeEndpoint : public QObject {
    Q_OBJECT
public:
    enum class TStartResult { Opened, AlreadyRunning, MailSlotFailed };

    ~TExchangeEndpoint() override;

    QString Name() const { return m_name; }
    QString LastMessageId() const { return m_lastMessageId; }
    // The text shown for a key ("Running", "MailSlotFailed"); a program may put its text table's here.
    QString Text(const QString& key) const { return m_texts.value(key); }
    void SetText(const QString& key, const QString& text) { m_texts.insert(key, text); }

    // Opens the mailslot under the program's name and tells how it went.
    TStartResult OpenMailslot();
    // The start-up: opens the mailslot and shows what a failed open calls for. False when another
    // instance of the program runs: the program ends then.
    bool Start(Dialogs& dialogs);
    // Sends id + body to the target by both transports; reports nothing.
    void SendExchangeMessage(const QString& target, const QString& body);
    // One notice from this program to each target in turn, each under its own id.
    void Notify(const QString& command, const QString& group, const QStringList& targets);
    // Every received text, by either transport, goes here.
    void ExchangeMessageAvail(const QString& text);

    TmdSecureMail mailslotExchange;
    TfxCommRX localslotRX;
    TfxCommTX localslotTX;

signals:
    // A text arrived, before the rules decide on it (for traces and tests).
    void textArrived(const QString& text);

protected:
    TExchangeEndpoint(const QString& name, QObject* parent);
    virtual void HandleNotice(const Exchange::Notice& notice) = 0;
    // Says that another instance runs, before the program ends; silent unless a program says more.
    virtual void AlreadyRunning(Dialogs& dialogs);

private:
    QString m_name;
    QString m_lastMessageId;
    QHash<QString, QString> m_texts;
    QRandomGenerator m_random;
};

class TRufwartExchange : public TExchangeEndpoint {
    Q_OBJECT
public:
    explicit TRufwartExchange(QObject* parent = nullptr);

    // Notices within this interval cause one recount (one shot, 200 ms).
    QTimer tmrActualize;
    std::function<void()> OnActualize;

protected:
    void HandleNotice(const Exchange::Notice& notice) override;
    void AlreadyRunning(Dialogs& dialogs) override; // "Running" in a box whose one button is Cancel
};

class TRufbuchExchange : public TExchangeEndpoint {
    Q_OBJECT
public:
    explicit TRufbuchExchange(QObject* parent = nullptr);

    std::function<TJournalSelection()> Selection;
    std::function<void()> OnRefresh;    // posted: runs from the event loop, after the notice's handler
    std::function<void()> OnForeground; // restore when minimised, else bring to the front

protected:
    void HandleNotice(const Exchange::Notice& notice) override;
};
