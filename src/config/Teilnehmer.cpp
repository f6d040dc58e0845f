/*
 * Maps subscriber and group settings to a registry tree where every value is stored as text:
 * numbers as decimal, flags as "1" or "0", menu keys as one character. Lists such as calling
 * numbers, MSNs and greetings are subkeys whose value names are the entries. Loading falls back to
 * fixed defaults for missing or damaged values. TMSN::Load and Save first handle the group's own
 * values under its key, then the answering values through TTeilnehmer, then each subscriber below
 * "Teilnehmer".
 */
#include "config/Teilnehmer.h"

#include "config/BreloZeitraum.h"
#include "platform/Registry.h"

#include <optional>
#include <utility>

namespace {

QString subKey(const QString& key, const QString& name)
{
    // Example: subKey("Privat", "MSN") gives "Privat\MSN".
    return key + '\\' + name;
}

// Every value is a string; a dword another program may have written reads as its decimal text.
std::optional<QString> readText(const RegistryTree& tree, const QString& key, const QString& name)
{
    return tree.readString(key, name);
}

// A decimal number within [low, high]; anything else is damaged and takes the default.
int readNumber(const RegistryTree& tree, const QString& key, const QString& name, int fallback, int low,
               int high)
{
    const auto text = readText(tree, key, name);
    if (!text) return fallback;
    bool ok = false;
    // Surrounding blanks are ignored, so " 15 " reads 15; "-1" or "2000000" lie outside [0,
    // maxSeconds] and take the fallback.
    const int number = text->trimmed().toInt(&ok);
    return ok && number >= low && number <= high ? number : fallback;
}

bool readFlag(const RegistryTree& tree, const QString& key, const QString& name, bool fallback)
{
    const auto text = readText(tree, key, name);
    if (!text) return fallback;
    bool ok = false;
    // Any nonzero integer reads as true, e.g. "2"; text that is no number, such as "ja", takes the
    // fallback.
    const qlonglong number = text->trimmed().toLongLong(&ok);
    return ok ? number != 0 : fallback;
}

// A key of the remote-inquiry menu: the first character of the stored text; an empty text has none
// and takes the default.
QChar readKey(const RegistryTree& tree, const QString& key, const QString& name, QChar fallback)
{
    const auto text = readText(tree, key, name);
    // Only the first character counts: a stored "12" reads as '1'.
    return text && !text->isEmpty() ? text->front() : fallback;
}

void writeNumber(RegistryTree& tree, const QString& key, const QString& name, int number)
{
    tree.writeString(key, name, QString::number(number));
}

void writeFlag(RegistryTree& tree, const QString& key, const QString& name, bool flag)
{
    // Written as "1" or "0", which readFlag reads back as the same value.
    tree.writeString(key, name, flag ? QStringLiteral("1") : QStringLiteral("0"));
}

const int maxSeconds = 1000000; // far above any sensible ring time or recording length

const QString msnKey = QStringLiteral("MSN");
const QString fernabfrageKey = QStringLiteral("Fernabfrage");
const QString sonstigesKey = QStringLiteral("Sonstiges");
const QString teilnehmerKey = QStringLiteral("Teilnehmer");
const QString rufnummernKey = QStringLiteral("Rufnummern");
const QString ansagetexteKey = QStringLiteral("Ansagetexte");

// The remote-inquiry keys: stored name and field.
struct MenuKey {
    const char16_t* name;
    // A pointer to the TMSN member, so Load and Save walk one table and read and write each key
    // under the same name.
    QChar TMSN::*field;
};
const MenuKey menuKeys[] = {
    {u"Hauptmenü", &TMSN::Hauptmenue},     {u"Msgmenü", &TMSN::Msgmenue},
    {u"MsgAlle", &TMSN::MsgAlle},          {u"MsgNeue", &TMSN::MsgNeue},
    {u"MsgLoeschen", &TMSN::MsgLoeschen},  {u"Configmenü", &TMSN::Configmenue},
    {u"AnsageRecord", &TMSN::AnsageRecord}, {u"AnsagePlay", &TMSN::AnsagePlay},
    {u"CodeEdit", &TMSN::CodeEdit},        {u"Deaktivierung", &TMSN::Deaktivierung},
    {u"NurAnsage", &TMSN::NurAnsageTaste},
};

} // namespace

TTeilnehmer TTeilnehmer::storedDefaults()
{
    TTeilnehmer defaults;
    // Only this value differs from the constructor: 15 seconds instead of 10.
    defaults.AnnahmeMsgExistSek = 15;
    return defaults;
}

void TTeilnehmer::Load(const RegistryTree& tree, const QString& key)
{
    const TTeilnehmer d = storedDefaults();
    AnnahmeSek = readNumber(tree, key, "AnnahmeSek", d.AnnahmeSek, 0, maxSeconds);
    AnnahmeMsgExistSek = readNumber(tree, key, "AnnahmeMsgExistSek", d.AnnahmeMsgExistSek, 0, maxSeconds);
    MaxDauer = readNumber(tree, key, "MaxDauer", d.MaxDauer, 0, maxSeconds);
    AutoAktiv = readNumber(tree, key, "AutoAktiv", d.AutoAktiv, 0, maxSeconds);
    Klingeln = readText(tree, key, "Klingeln").value_or(d.Klingeln);
    KlingelnAktiv = readFlag(tree, key, "KlingelnAktiv", d.KlingelnAktiv);
    Restore = readFlag(tree, key, "Restore", d.Restore);
    Deaktiviert = readFlag(tree, key, "Deaktiviert", d.Deaktiviert);
    NurAnsage = readFlag(tree, key, "NurAnsage", d.NurAnsage);
    Ablehnung = readFlag(tree, key, "Ablehnung", d.Ablehnung);
    Mithoeren = readFlag(tree, key, "Mithoeren", d.Mithoeren);
    Mail = readFlag(tree, key, "Mail", d.Mail);
    MailAddMsg = readFlag(tree, key, "MailAddMsg", d.MailAddMsg);
    MailTo = readText(tree, key, "MailTo").value_or(d.MailTo);

    // The patterns are the value names of the subkey; their data, written empty by Save, is never
    // read.
    Rufnummern = tree.valueNames(subKey(key, rufnummernKey));
    Ansagetexte.clear();
    const QString greetings = subKey(key, ansagetexteKey);
    for (const QString& name : tree.valueNames(greetings))
        Ansagetexte.append({name, tree.readString(greetings, name).value_or(QString())});
}

void TTeilnehmer::Save(RegistryTree& tree, const QString& key) const
{
    writeNumber(tree, key, "AnnahmeSek", AnnahmeSek);
    writeNumber(tree, key, "AnnahmeMsgExistSek", AnnahmeMsgExistSek);
    writeNumber(tree, key, "MaxDauer", MaxDauer);
    writeNumber(tree, key, "AutoAktiv", AutoAktiv);
    tree.writeString(key, "Klingeln", Klingeln);
    writeFlag(tree, key, "KlingelnAktiv", KlingelnAktiv);
    writeFlag(tree, key, "Restore", Restore);
    writeFlag(tree, key, "Deaktiviert", Deaktiviert);
    writeFlag(tree, key, "NurAnsage", NurAnsage);
    writeFlag(tree, key, "Ablehnung", Ablehnung);
    writeFlag(tree, key, "Mithoeren", Mithoeren);
    writeFlag(tree, key, "Mail", Mail);
    writeFlag(tree, key, "MailAddMsg", MailAddMsg);
    tree.writeString(key, "MailTo", MailTo);

    const QString numbers = subKey(key, rufnummernKey);
    // Created even for an empty list, so the subkey exists after every save.
    tree.createKey(numbers);
    for (const QString& pattern : Rufnummern) tree.writeString(numbers, pattern, QString());
    // Name and file are kept apart, so a path that holds "=" is stored whole.
    const QString greetings = subKey(key, ansagetexteKey);
    tree.createKey(greetings);
    for (const TAnsagetext& entry : Ansagetexte) tree.writeString(greetings, entry.Name, entry.Datei);
}

QString TTeilnehmer::GreetingFile(const QString& greetingName) const
{
    for (const TAnsagetext& entry : Ansagetexte) {
        // A variant's name holds exactly one "\": greeting name, then period.
        const qsizetype separator = entry.Name.indexOf('\\');
        if (separator < 0 || entry.Name.count('\\') != 1 || entry.Datei.isEmpty()) continue;
        // Example: "Begruessung\Nacht" is used only for the greeting "Begruessung" (case
        // respected) while IsNow accepts the period "Nacht"; a name with two backslashes is
        // skipped.
        if (entry.Name.left(separator) == greetingName && IsNow(entry.Name.mid(separator + 1)))
            return entry.Datei;
    }
    // The plain entry is the fallback; a variant never matches here because its name holds the
    // backslash.
    for (const TAnsagetext& entry : Ansagetexte)
        if (!entry.Datei.isEmpty() && entry.Name.compare(greetingName, Qt::CaseInsensitive) == 0)
            return entry.Datei;
    return QString();
}

void TMSN::Load(const RegistryTree& tree, const QString& key)
{
    *this = TMSN();
    MSN = tree.valueNames(subKey(key, msnKey));

    // A stored group lacking a value differs from a new one in two places: remote inquiry is allowed
    // and the configuration menu key is "*".
    const QString remote = subKey(key, fernabfrageKey);
    // A missing flag allows the remote inquiry, unlike the constructor's false.
    Enabled = readFlag(tree, remote, "Enabled", true);
    // Only a missing code takes the factory one: a user who cleared it has shut the inquiry.
    if (const auto code = readText(tree, remote, "Code")) Code = code->left(5);
    for (const MenuKey& menuKey : menuKeys) {
        // Every key falls back to the constructor's character except the configuration menu, which
        // falls back to '*' instead of '#'.
        const QChar fallback = menuKey.field == &TMSN::Configmenue ? QChar('*') : this->*menuKey.field;
        this->*menuKey.field = readKey(tree, remote, QString::fromUtf16(menuKey.name), fallback);
    }
    OnlyThisGroup = readFlag(tree, remote, "OnlyThisGroup", OnlyThisGroup);
    // Stored values outside 0 to 2 are damaged and read as 0.
    WhatSaveToJournal = readNumber(tree, subKey(key, sonstigesKey), "WhatSaveToJournal", 0, 0, 2);

    // The group's own answering values lie directly under the group key, beside its subkeys.
    TTeilnehmer::Load(tree, key);

    const QString subscribers = subKey(key, teilnehmerKey);
    for (const QString& name : tree.subKeys(subscribers)) {
        TTeilnehmer subscriber;
        subscriber.Load(tree, subKey(subscribers, name));
        // Set after Load, since Load leaves Name alone; the key name is the subscriber's name.
        subscriber.Name = name;
        Teilnehmer.append(subscriber);
    }
}

void TMSN::Save(RegistryTree& tree, const QString& key) const
{
    const QString numbers = subKey(key, msnKey);
    tree.createKey(numbers);
    // The MSNs are value names with empty data, read back by Load through valueNames.
    for (const QString& msn : MSN) tree.writeString(numbers, msn, QString());

    const QString remote = subKey(key, fernabfrageKey);
    writeFlag(tree, remote, "Enabled", Enabled);
    tree.writeString(remote, "Code", Code);
    for (const MenuKey& menuKey : menuKeys)
        tree.writeString(remote, QString::fromUtf16(menuKey.name), QString(this->*menuKey.field));
    writeFlag(tree, remote, "OnlyThisGroup", OnlyThisGroup);
    writeNumber(tree, subKey(key, sonstigesKey), "WhatSaveToJournal", WhatSaveToJournal);

    TTeilnehmer::Save(tree, key);

    for (const TTeilnehmer& subscriber : Teilnehmer)
        subscriber.Save(tree, subKey(subKey(key, teilnehmerKey), subscriber.Name));
}

const TTeilnehmer* TMSN::FindTeilnehmer(const QString& name) const
{
    for (const TTeilnehmer& subscriber : Teilnehmer)
        if (subscriber.Name.compare(name, Qt::CaseInsensitive) == 0) return &subscriber;
    return nullptr;
}

TTeilnehmer* TMSN::FindTeilnehmer(const QString& name)
{
    // Forwards to the const lookup; the result points into this group's own list, so dropping
    // const is sound here.
    return const_cast<TTeilnehmer*>(std::as_const(*this).FindTeilnehmer(name));
}

QString TMSN::FindGreeting(const QString& callerName, const QString& greetingName) const
{
    // An empty caller name skips the subscriber lookup; a subscriber lacking that greeting falls
    // back to the group's table.
    if (!callerName.isEmpty()) {
        if (const TTeilnehmer* subscriber = FindTeilnehmer(callerName)) {
            const QString file = subscriber->GreetingFile(greetingName);
            if (!file.isEmpty()) return file;
        }
    }
    return GreetingFile(greetingName);
}
