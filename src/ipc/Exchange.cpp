/*
 * Carries notices between server and journal as a four-digit hex id followed by a CR-separated
 * body of sender, command and group. An endpoint sends each notice through SendSecureMail and its
 * copy-data sender. Its mailslot and copy-data receiver both feed ExchangeMessageAvail, where
 * Accept drops the second copy by its id before the subclass's HandleNotice acts. The server side
 * turns Actualize into one delayed recount. The journal side checks its tree selection before
 * reloading or coming forward.
 */
#include "ipc/Exchange.h"

#include "platform/Dialogs.h"

namespace {
// Every message starts with this many id characters, so Accept needs at least one character more.
constexpr int IdLength = 4;
constexpr int ActualizeDelayMs = 200;
// Copy-data target names are cut to this length before use.
constexpr int MaxWindowName = 255;
} // namespace

namespace Exchange {

int FieldCount(const QString& body)
{
    const int separators = static_cast<int>(body.count(FieldSeparator));
    // A trailing CR adds no field: "a\rb" and "a\rb\r" both count 2, and an empty body counts 1.
    return body.endsWith(FieldSeparator) ? separators : separators + 1;
}

QString Field(const QString& body, int n)
{
    // n counts from 1 while section counts from 0.
    if (n < 1 || n > FieldCount(body)) return {};
    return body.section(FieldSeparator, n - 1, n - 1);
}

QString Body(const QString& sender, const QString& command, const QString& group)
{
    return sender + FieldSeparator + command + FieldSeparator + group;
}

std::optional<Notice> Accept(const QString& text, QString& lastMessageId)
{
    if (text.size() < IdLength + 1) return std::nullopt;
    const QString id = text.left(IdLength);
    if (id == lastMessageId) return std::nullopt; // the other transport's copy of a handled notice
    // Only the last id is remembered, so a copy that arrives after a different notice is handled
    // again.
    lastMessageId = id;
    const QString body = text.mid(IdLength);
    const int count = FieldCount(body);
    Notice notice{id, Field(body, 1), {}, {}};
    // Missing fields stay empty. A body holding only a sender gives an empty command, which
    // neither HandleNotice acts on.
    if (count >= 2) notice.command = Field(body, 2);
    if (count >= 3) notice.group = Field(body, 3);
    return notice;
}

} // namespace Exchange

bool JournalActualizeWanted(const TJournalSelection& selection, const QString& group)
{
    // With nothing selected or the all-groups node selected, any group reloads. Otherwise the
    // selected node's text must equal the group.
    return !selection.selected || selection.isRoot || selection.text == group;
}

bool JournalForegroundWanted(const TJournalSelection& selection, const QString& group)
{
    // Unlike the reload, coming forward needs a selected node.
    return selection.selected && (selection.isRoot || selection.text == group);
}

// ---- TExchangeEndpoint

TExchangeEndpoint::TExchangeEndpoint(const QString& name, QObject* parent)
    : QObject(parent), localslotRX(name), m_name(name), m_random(QRandomGenerator::system()->generate())
{
    // Both transports call the same handler, so one notice arrives here twice and Accept sorts the
    // copies out.
    mailslotExchange.SetSlot(name);
    mailslotExchange.OnMessageAvail = [this](QObject*, const QString& msg) { ExchangeMessageAvail(msg); };
    localslotRX.OnCommReceived = [this](QObject*, const QString& msg) { ExchangeMessageAvail(msg); };
}

TExchangeEndpoint::~TExchangeEndpoint()
{
    mailslotExchange.SetActive(false);
}

TExchangeEndpoint::TStartResult TExchangeEndpoint::OpenMailslot()
{
    mailslotExchange.SetSlot(m_name);
    try {
        mailslotExchange.SetActive(true);
        return TStartResult::Opened;
    } catch (const EmdMailSlot& e) {
        // An existing mailslot of this name means another instance runs. Any other failure lets
        // the program carry on without the mailslot.
        return e.Cause() == MailSlotCause::AlreadyExists ? TStartResult::AlreadyRunning
                                                         : TStartResult::MailSlotFailed;
    }
}

bool TExchangeEndpoint::Start(Dialogs& dialogs)
{
    const TStartResult mailslot = OpenMailslot();
    if (mailslot == TStartResult::AlreadyRunning) {
        AlreadyRunning(dialogs);
        return false;
    }
    // One box names every transport that is off; notices still come by the other one, if any.
    QStringList off;
    if (mailslot == TStartResult::MailSlotFailed) off << Text(QStringLiteral("MailSlotFailed"));
    // Start still returns true when both transports are off; the program then hears no notices.
    if (!localslotRX.Listening()) off << Text(QStringLiteral("CopyDataFailed"));
    if (!off.isEmpty()) dialogs.error(off.join(QLatin1Char('\n')), {Dialogs::Button::Cancel});
    return true;
}

void TExchangeEndpoint::AlreadyRunning(Dialogs&) {}

void TExchangeEndpoint::SendExchangeMessage(const QString& target, const QString& body)
{
    // A random id from 0 to 0xFFFF, upper-case hex padded to four digits: 0x2F gives "002F",
    // 0xBEEF gives "BEEF".
    const QString id = QString::number(m_random.bounded(0x10000), 16).toUpper().rightJustified(IdLength, '0');
    const QString message = id + body;
    SendSecureMail(QStringLiteral("*"), target, message);
    // No receiver is kept between sends.
    localslotTX.SetActive(false);
    // Setting the name resets the sender as well. Send then looks the receiver up anew, first in
    // this process.
    localslotTX.SetRxWindowName(target.left(MaxWindowName));
    localslotTX.Send(message);
    localslotTX.SetActive(false);
}

void TExchangeEndpoint::Notify(const QString& command, const QString& group, const QStringList& targets)
{
    // The sender field is this endpoint's mailslot name. Each target gets its own id, because
    // SendExchangeMessage draws one per call.
    const QString body = Exchange::Body(mailslotExchange.Slot(), command, group);
    for (const QString& target : targets) SendExchangeMessage(target, body);
}

void TExchangeEndpoint::ExchangeMessageAvail(const QString& text)
{
    // Emitted for every copy, before Accept drops duplicates.
    emit textArrived(text);
    if (const auto notice = Exchange::Accept(text, m_lastMessageId)) HandleNotice(*notice);
}

// ---- the server's side

TRufwartExchange::TRufwartExchange(QObject* parent) : TExchangeEndpoint(Exchange::ServerName, parent)
{
    SetText(QStringLiteral("Running"), QStringLiteral("Rufwart läuft bereits"));
    SetText(QStringLiteral("MailSlotFailed"), QStringLiteral("Rufwart konnte keinen Mailslot öffnen"));
    SetText(QStringLiteral("CopyDataFailed"),
            QStringLiteral("Rufwart konnte keinen Empfang für Fensternachrichten öffnen"));
    tmrActualize.setInterval(ActualizeDelayMs);
    tmrActualize.setSingleShot(true);
    connect(&tmrActualize, &QTimer::timeout, this, [this] {
        // OnActualize may be unset; the timeout then does nothing.
        if (OnActualize) OnActualize();
    });
}

void TRufwartExchange::AlreadyRunning(Dialogs& dialogs)
{
    dialogs.ask(Name(), Text(QStringLiteral("Running")), {Dialogs::Button::Cancel}, Dialogs::Icon::Question);
}

void TRufwartExchange::HandleNotice(const Exchange::Notice& notice)
{
    // Enabling a running timer does not restart it: a burst of notices gives one recount.
    if (notice.command == Exchange::Actualize && !tmrActualize.isActive()) tmrActualize.start();
}

// ---- the journal's side

TRufbuchExchange::TRufbuchExchange(QObject* parent) : TExchangeEndpoint(Exchange::JournalName, parent)
{
    SetText(QStringLiteral("MailSlotFailed"),
            QStringLiteral("Keine automatische Aktualisierung möglich (Mailslot-Fehler)"));
    SetText(QStringLiteral("CopyDataFailed"),
            QStringLiteral("Keine automatische Aktualisierung möglich (Fensternachrichten-Fehler)"));
}

void TRufbuchExchange::HandleNotice(const Exchange::Notice& notice)
{
    // Without a Selection callback nothing counts as selected: every Actualize reloads and no
    // Foreground brings the window forward.
    const TJournalSelection selection = Selection ? Selection() : TJournalSelection{};
    if (notice.command == Exchange::Actualize) {
        if (!JournalActualizeWanted(selection, notice.group)) return;
        // Posted, as the window's refresh request is: the reload runs after this handler.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (OnRefresh) OnRefresh();
            },
            Qt::QueuedConnection);
    } else if (notice.command == Exchange::Foreground) {
        // OnForeground runs at once, inside this handler, unlike the posted refresh.
        if (JournalForegroundWanted(selection, notice.group) && OnForeground) OnForeground();
    }
}
