/*
 * Holds the MSN groups in Gruppen and moves them to and from subkeys of ConfigurationKey in a
 * registry tree. Each operation has overloads for the current user's file, a given file and a bare
 * tree. SaveGroups replaces every stored group with the list. UpdateGroup and AddGroup work on the
 * tree that file.update hands them and touch only one group's key. Names are checked before
 * writing because each one becomes a key path segment. FindGroup and FindSubscriber route an
 * incoming call to a group and to the subscriber with the longest matching number pattern.
 */
#include "config/MSNGruppen.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"

#include <QSet>

namespace {

QString groupKey(const QString& name)
{
    // The backslash separates key levels, so a name containing one would split into subkeys;
    // IsValidKeyName rejects such names.
    return ABConsts::ConfigurationKey + '\\' + name;
}

template <typename T>
bool keyNamesUsable(const QList<T>& list)
{
    // Duplicates are found while ignoring case, which matches the case-insensitive name lookups in
    // UpdateGroup, AddGroup and group.
    QSet<QString> seen;
    for (const T& item : list) {
        if (!TMSNGruppen::IsValidKeyName(item.Name)) return false;
        const QString folded = item.Name.toCaseFolded();
        if (seen.contains(folded)) return false;
        seen.insert(folded);
    }
    return true;
}

// The greetings of the default group: name and file in the greeting directory.
const struct {
    const char16_t* name;
    const char16_t* file;
} defaultGreetings[] = {
    {u"Hauptansage", u"Hauptansage.wav"},
    {u"Endansage", u"Endansage.wav"},
    {u"Piepton", u"Piepton.wav"},
    {u"Fernabfrage\\Ansage Hauptmenü", u"Hauptmenü.wav"},
    {u"Fernabfrage\\Nachrichtenmenü\\Ansage Nachrichtenmenü", u"Nachrichtenmenü.wav"},
    {u"Fernabfrage\\Nachrichtenmenü\\keine weiteren Nachrichten", u"keine weiteren Nachrichten.wav"},
    {u"Fernabfrage\\Nachrichtenmenü\\Nachrichten gelöscht", u"alle Nachrichten gelöscht.wav"},
    {u"Fernabfrage\\Config-Menü\\Ansage Config-Menü", u"Konfigurationsmenü.wav"},
    {u"Fernabfrage\\Config-Menü\\Ansagen-Aufnahme", u"Ansagenaufnahme.wav"},
    {u"Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben", u"Code Eingabe 1.wav"},
    {u"Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben 2", u"Code Eingabe 2.wav"},
    {u"Fernabfrage\\Config-Menü\\Code ändern\\neuer Code akzeptiert", u"neuer Code akzeptiert.wav"},
    {u"Fernabfrage\\Config-Menü\\Code ändern\\neuer Code abgelehnt", u"neuer Code abgelehnt.wav"},
    {u"Fernabfrage\\Config-Menü\\Aktivierung", u"Aktivierung.wav"},
    {u"Fernabfrage\\Config-Menü\\Deaktivierung", u"Deaktivierung.wav"},
    {u"Fernabfrage\\Config-Menü\\nur Ansage", u"Nur Ansage Modus.wav"},
    {u"Fernabfrage\\Config-Menü\\nur Ansage aus", u"Aufnahme Modus.wav"},
};

} // namespace

void TMSNGruppen::LoadGroups()
{
    LoadGroups(RegistryFile::currentUser());
}

void TMSNGruppen::LoadGroups(const RegistryFile& file)
{
    LoadGroups(file.read());
}

void TMSNGruppen::LoadGroups(const RegistryTree& tree)
{
    // The list is rebuilt from scratch, and a missing key gives an empty list. Name is set after
    // Load, so the stored key name wins.
    Gruppen.clear();
    for (const QString& name : tree.subKeys(ABConsts::ConfigurationKey)) {
        TMSN group;
        group.Load(tree, groupKey(name));
        group.Name = name;
        Gruppen.append(group);
    }
}

bool TMSNGruppen::SaveGroups() const
{
    return SaveGroups(RegistryFile::currentUser());
}

bool TMSNGruppen::SaveGroups(const RegistryFile& file) const
{
    // Checking first means an unusable list never reaches file.update.
    if (!namesUsable()) return false;
    return file.update([&](RegistryTree& tree) { SaveGroups(tree); });
}

bool TMSNGruppen::SaveGroups(RegistryTree& tree) const
{
    // Checked again for callers that pass a tree directly.
    if (!namesUsable()) return false;
    // Every stored group key is deleted first, so groups removed from the list disappear.
    // createKey keeps the parent key even when Gruppen is empty.
    for (const QString& name : tree.subKeys(ABConsts::ConfigurationKey)) tree.deleteKey(groupKey(name));
    tree.createKey(ABConsts::ConfigurationKey);
    for (const TMSN& group : Gruppen) group.Save(tree, groupKey(group.Name));
    return true;
}

bool TMSNGruppen::UpdateGroup(const QString& name, const std::function<void(TMSN&)>& change)
{
    return UpdateGroup(RegistryFile::currentUser(), name, change);
}

bool TMSNGruppen::UpdateGroup(const RegistryFile& file, const QString& name, const std::function<void(TMSN&)>& change)
{
    bool updated = false;
    const bool written = file.update([&](RegistryTree& tree) { updated = UpdateGroup(tree, name, change); });
    // True only when the file was written and the group was found and accepted. A rejected change
    // returns before deleting anything, so the tree stays unchanged.
    return written && updated;
}

bool TMSNGruppen::UpdateGroup(RegistryTree& tree, const QString& name, const std::function<void(TMSN&)>& change)
{
    for (const QString& stored : tree.subKeys(ABConsts::ConfigurationKey)) {
        // The match ignores case, but saving uses the stored spelling, so a Name the change sets
        // does not rename the key.
        if (stored.compare(name, Qt::CaseInsensitive) != 0) continue;
        TMSN group;
        group.Load(tree, groupKey(stored));
        change(group);
        if (!keyNamesUsable(group.Teilnehmer)) return false;
        // Rewritten whole, so an entry the change removed does not stay behind.
        tree.deleteKey(groupKey(stored));
        group.Save(tree, groupKey(stored));
        return true;
    }
    return false;
}

bool TMSNGruppen::AddGroup(const TMSN& group)
{
    return AddGroup(RegistryFile::currentUser(), group);
}

bool TMSNGruppen::AddGroup(const RegistryFile& file, const TMSN& group)
{
    // Validated before the file is opened for update.
    if (!IsValidKeyName(group.Name) || !keyNamesUsable(group.Teilnehmer)) return false;
    bool added = false;
    const bool written = file.update([&](RegistryTree& tree) {
        for (const QString& stored : tree.subKeys(ABConsts::ConfigurationKey))
            if (stored.compare(group.Name, Qt::CaseInsensitive) == 0) return; // made meanwhile: it stays
        group.Save(tree, groupKey(group.Name));
        added = true;
    });
    return written && added;
}

TMSN* TMSNGruppen::CreateDefaultGroup()
{
    Dialogs& dialogs = Dialogs::instance();
    // Step 1: a new, non-blank group name; cancel ends without a group.
    QString name;
    // An invalid name is asked for again without a message. Duplicates are checked only against
    // the groups in memory, ignoring case.
    for (;;) {
        const auto answer = dialogs.input(QStringLiteral("MSN-Gruppennamen eingeben"), QStringLiteral("Gruppenname"),
                                          QStringLiteral("Standard"));
        if (!answer) return nullptr;
        if (!IsValidKeyName(*answer)) continue;
        if (group(*answer)) {
            dialogs.error(QStringLiteral("eingegebene MSN-Gruppe existiert bereits"), {Dialogs::Button::Cancel});
            continue;
        }
        name = *answer;
        break;
    }
    // Step 2: an MSN; cancelling counts as blank and asks again.
    const QString caption = QStringLiteral("Standardkonfiguration für Gruppe \"%1\"").arg(name);
    QString msn;
    while (IsBlank(msn)) msn = dialogs.input(caption, QStringLiteral("Bitte MSN eingeben"), QString()).value_or(QString());

    // Step 3: the standard settings.
    const QString greetingDir = ABConsts::GreetingDir();
    TMSN created;
    created.Name = name;
    created.KlingelnAktiv = true;
    // Paths are made absolute from GreetingDir at the time the group is created.
    created.Klingeln = greetingDir + "klingeln.wav";
    created.Restore = true;
    created.Mithoeren = true;
    created.MSN = QStringList{msn};
    created.WhatSaveToJournal = 2;
    for (const auto& greeting : defaultGreetings)
        created.Ansagetexte.append(
            {QString::fromUtf16(greeting.name), greetingDir + QString::fromUtf16(greeting.file)});

    // Step 4: append.
    Gruppen.append(created);
    // The pointer points into Gruppen, and appending to the QList later may move its elements.
    return &Gruppen.last();
}

TMSN* TMSNGruppen::FindGroup(const QString& msn)
{
    for (TMSN& candidate : Gruppen)
        for (const QString& number : candidate.MSN)
            if (number.compare(msn, Qt::CaseInsensitive) == 0) return &candidate;
    return nullptr;
}

TMSNGruppen::Anruf TMSNGruppen::FindSubscriber(const QString& calledMsn, const QString& callingNumber)
{
    Anruf result;
    result.Gruppe = FindGroup(calledMsn);
    if (!result.Gruppe) return result;
    // With no matching pattern, Teilnehmer stays the group itself and TeilnehmerGefunden stays
    // false.
    result.Teilnehmer = result.Gruppe;
    qsizetype best = 0;
    // Every pattern of every subscriber counts, so a subscriber's longer pattern is not hidden behind
    // a shorter one listed before it; of equal lengths the earlier subscriber keeps the call.
    for (TTeilnehmer& subscriber : result.Gruppe->Teilnehmer) {
        for (const QString& pattern : subscriber.Rufnummern) {
            // best starts at 0, so an empty pattern never wins, and only a strictly longer pattern
            // replaces the current one. Example: "0301*" (5 characters) beats "030*" (4
            // characters) in either order.
            if (pattern.size() <= best || !WildcardMatch(pattern, callingNumber)) continue;
            best = pattern.size();
            result.Teilnehmer = &subscriber;
            result.Name = subscriber.Name;
            result.TeilnehmerGefunden = true;
        }
    }
    return result;
}

bool TMSNGruppen::namesUsable() const
{
    // A name that is no key name, or one used twice, would write into another key.
    if (!keyNamesUsable(Gruppen)) return false;
    // Subscriber names are checked within each group, so the same subscriber name may appear in
    // different groups.
    for (const TMSN& group : Gruppen)
        if (!keyNamesUsable(group.Teilnehmer)) return false;
    return true;
}

TMSN* TMSNGruppen::group(const QString& name)
{
    for (TMSN& candidate : Gruppen)
        if (candidate.Name.compare(name, Qt::CaseInsensitive) == 0) return &candidate;
    return nullptr;
}

bool TMSNGruppen::IsValidKeyName(const QString& name)
{
    // A group name is also a directory below the messages: "." and ".." and a "/" would lead out.
    if (IsBlank(name) || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name)
        if (c == '\\' || c == '/' || c.unicode() < 32) return false;
    return true;
}
