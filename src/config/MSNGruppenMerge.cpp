// Writing an edited copy of the group list back as a change to the list as it is stored now: a call
// may have changed the code, (de)activated a group or recorded a greeting while the copy was edited.
#include "config/MSNGruppen.h"
#include "platform/Registry.h"

#include <optional>

namespace {

bool sameName(const QString& a, const QString& b)
{
    // Group, subscriber and greeting names are matched case-insensitively everywhere in the merge.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

template <typename T>
qsizetype indexOf(const QList<T>& list, const QString& name)
{
    // Returns the first item whose Name matches, or -1, so of two items differing only in case the
    // later one is never found.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameName(list[i].Name, name)) return i;
    return -1;
}

std::optional<TAnsagetext> greetingEntry(const QList<TAnsagetext>& table, const QString& name)
{
    const qsizetype i = indexOf(table, name);
    // The whole entry is returned, so two entries count as equal only when both name (case
    // included) and file agree.
    return i < 0 ? std::nullopt : std::optional<TAnsagetext>(table[i]);
}

// Applies edited - original to the stored (current) values, one value, list entry or named item at
// a time, and notes where the stored value had changed too and is overridden.
class Merge {
public:
    // The overridden list may be null; then conflicts are merged the same way but not reported.
    explicit Merge(QStringList* overridden) : m_overridden(overridden) {}

    void group(TMSN& current, const TMSN& original, const TMSN& edited) const
    {
        // Notes for the group's own values name just the group; its subscribers' notes get
        // "Gruppe/Teilnehmer" below.
        const QString& where = edited.Name;
        // The group is itself a TTeilnehmer, so its answering values, numbers and greetings merge
        // exactly as a subscriber's do.
        subscriber(where, current, original, edited);
        entries(current.MSN, original.MSN, edited.MSN);
        value(where, "Enabled", current.Enabled, original.Enabled, edited.Enabled);
        value(where, "Code", current.Code, original.Code, edited.Code);
        value(where, "Hauptmenü", current.Hauptmenue, original.Hauptmenue, edited.Hauptmenue);
        value(where, "Msgmenü", current.Msgmenue, original.Msgmenue, edited.Msgmenue);
        value(where, "MsgAlle", current.MsgAlle, original.MsgAlle, edited.MsgAlle);
        value(where, "MsgNeue", current.MsgNeue, original.MsgNeue, edited.MsgNeue);
        value(where, "MsgLoeschen", current.MsgLoeschen, original.MsgLoeschen, edited.MsgLoeschen);
        value(where, "Configmenü", current.Configmenue, original.Configmenue, edited.Configmenue);
        value(where, "AnsageRecord", current.AnsageRecord, original.AnsageRecord, edited.AnsageRecord);
        value(where, "AnsagePlay", current.AnsagePlay, original.AnsagePlay, edited.AnsagePlay);
        value(where, "CodeEdit", current.CodeEdit, original.CodeEdit, edited.CodeEdit);
        value(where, "Deaktivierung", current.Deaktivierung, original.Deaktivierung, edited.Deaktivierung);
        // Named with its subkey, so a conflict here is told apart from the subscriber value
        // "NurAnsage".
        value(where, "Fernabfrage\\NurAnsage", current.NurAnsageTaste, original.NurAnsageTaste,
              edited.NurAnsageTaste);
        value(where, "OnlyThisGroup", current.OnlyThisGroup, original.OnlyThisGroup, edited.OnlyThisGroup);
        value(where, "WhatSaveToJournal", current.WhatSaveToJournal, original.WhatSaveToJournal,
              edited.WhatSaveToJournal);
        // A subscriber matched by name in all three lists is merged value by value; one added or
        // removed as a whole goes through the cases of named.
        named(where + '/', current.Teilnehmer, original.Teilnehmer, edited.Teilnehmer,
              [&](TTeilnehmer& c, const TTeilnehmer& o, const TTeilnehmer& e) {
                  subscriber(where + '/' + e.Name, c, o, e);
              });
    }

    // Groups and subscribers by name: added, removed or changed by the editor.
    template <typename T, typename MergeItem>
    void named(const QString& where, QList<T>& current, const QList<T>& original, const QList<T>& edited,
               MergeItem mergeItem) const
    {
        for (const T& item : edited) {
            // Each edited item falls into one of three cases: new to the editor, kept from the
            // original, or kept but gone from the stored list.
            const qsizetype o = indexOf(original, item.Name), c = indexOf(current, item.Name);
            if (o < 0) {
                // New here; one of the same name stored meanwhile gives way.
                if (c >= 0) {
                    note(where + item.Name);
                    current[c] = item;
                } else {
                    current.append(item);
                }
            } else if (c >= 0) {
                // Present in all three: merged member by member, so values the editor left alone
                // keep what is stored now.
                mergeItem(current[c], original[o], item);
            } else if (!(item == original[o])) {
                // Removed elsewhere, but edited here: the edit keeps it.
                note(where + item.Name);
                current.append(item);
            }
        }
        // A second pass handles what the editor removed: an item gone from edited is taken out of
        // the stored list, noted if it was changed there meanwhile; one already removed from the
        // stored list is skipped.
        for (const T& item : original) {
            if (indexOf(edited, item.Name) >= 0) continue;
            const qsizetype c = indexOf(current, item.Name);
            if (c < 0) continue;
            if (!(current[c] == item)) note(where + item.Name);
            current.removeAt(c);
        }
    }

private:
    void subscriber(const QString& where, TTeilnehmer& current, const TTeilnehmer& original,
                    const TTeilnehmer& edited) const
    {
        entries(current.Rufnummern, original.Rufnummern, edited.Rufnummern);
        greetings(where, current.Ansagetexte, original.Ansagetexte, edited.Ansagetexte);
        value(where, "AnnahmeSek", current.AnnahmeSek, original.AnnahmeSek, edited.AnnahmeSek);
        value(where, "AnnahmeMsgExistSek", current.AnnahmeMsgExistSek, original.AnnahmeMsgExistSek,
              edited.AnnahmeMsgExistSek);
        value(where, "MaxDauer", current.MaxDauer, original.MaxDauer, edited.MaxDauer);
        value(where, "AutoAktiv", current.AutoAktiv, original.AutoAktiv, edited.AutoAktiv);
        value(where, "KlingelnAktiv", current.KlingelnAktiv, original.KlingelnAktiv, edited.KlingelnAktiv);
        value(where, "Klingeln", current.Klingeln, original.Klingeln, edited.Klingeln);
        value(where, "Restore", current.Restore, original.Restore, edited.Restore);
        value(where, "Deaktiviert", current.Deaktiviert, original.Deaktiviert, edited.Deaktiviert);
        value(where, "NurAnsage", current.NurAnsage, original.NurAnsage, edited.NurAnsage);
        value(where, "Ablehnung", current.Ablehnung, original.Ablehnung, edited.Ablehnung);
        value(where, "Mithoeren", current.Mithoeren, original.Mithoeren, edited.Mithoeren);
        value(where, "Mail", current.Mail, original.Mail, edited.Mail);
        value(where, "MailAddMsg", current.MailAddMsg, original.MailAddMsg, edited.MailAddMsg);
        value(where, "MailTo", current.MailTo, original.MailTo, edited.MailTo);
    }

    template <typename T>
    void value(const QString& where, const char* key, T& current, const T& original, const T& edited) const
    {
        // Example: original Code "*3917", edited "1234", stored "5555" gives "1234" and the note
        // "Gruppe: Code"; with stored "1234" there is no note.
        if (edited == original) return; // left alone: what is stored now stays
        if (current != original && current != edited) note(where, QString::fromUtf8(key));
        current = edited;
    }

    // Number lists are sets: the entries added and removed by the editor, the rest as stored now.
    static void entries(QStringList& current, const QStringList& original, const QStringList& edited)
    {
        // Order matters: removals first, then additions. Example: original {a,b}, edited {b,c},
        // stored {a,b,d} becomes {b,d} and then {b,d,c}; d, added elsewhere, survives.
        for (const QString& entry : original)
            if (!edited.contains(entry)) current.removeAll(entry);
        // The contains check keeps an entry added both here and elsewhere from appearing twice.
        for (const QString& entry : edited)
            if (!original.contains(entry) && !current.contains(entry)) current.append(entry);
    }

    // Greeting tables by greeting name: a greeting recorded by telephone meanwhile stays beside the
    // ones imported here.
    void greetings(const QString& where, QList<TAnsagetext>& current, const QList<TAnsagetext>& original,
                   const QList<TAnsagetext>& edited) const
    {
        // Only names from original or edited are looked at; a name present only in the stored
        // table is never touched.
        QStringList names;
        for (const auto* table : {&original, &edited})
            for (const TAnsagetext& entry : *table)
                if (!names.contains(entry.Name, Qt::CaseInsensitive)) names.append(entry.Name);
        for (const QString& name : names) {
            const auto before = greetingEntry(original, name), after = greetingEntry(edited, name);
            // before and after are empty optionals when the name is missing, so an entry that was
            // absent and stays absent, or stays identical, is skipped.
            if (before == after) continue;
            const auto now = greetingEntry(current, name);
            // A stored entry that equals neither the original nor the edited one was changed by
            // someone else and is now overridden.
            if (now != before && now != after) note(where, QStringLiteral("Ansagetexte\\") + name);
            // Changed in its place, so the table keeps its order.
            const qsizetype at = indexOf(current, name);
            current.removeIf([&name](const TAnsagetext& entry) { return sameName(entry.Name, name); });
            // at is the first matching index, so the removal drops entries only from there on and
            // at still fits the shortened table; with no edited entry the greeting stays removed.
            if (after) current.insert(at < 0 ? current.size() : at, *after);
        }
    }

    void note(const QString& where, const QString& key = {}) const
    {
        // An empty key gives just the location, as for a whole group or subscriber added or
        // removed.
        if (m_overridden) m_overridden->append(key.isEmpty() ? where : where + QStringLiteral(": ") + key);
    }

    QStringList* m_overridden;
};

} // namespace

void TMSNGruppen::MergeChanges(const TMSNGruppen& original, const TMSNGruppen& edited, QStringList* overridden)
{
    const Merge merge(overridden);
    // Groups get an empty prefix, so their notes are the bare group name.
    merge.named(QString(), Gruppen, original.Gruppen, edited.Gruppen,
                [&merge](TMSN& c, const TMSN& o, const TMSN& e) { merge.group(c, o, e); });
}

bool TMSNGruppen::SaveChanges(const TMSNGruppen& original, QStringList* overridden) const
{
    return SaveChanges(RegistryFile::currentUser(), original, overridden);
}

bool TMSNGruppen::SaveChanges(const RegistryFile& file, const TMSNGruppen& original, QStringList* overridden) const
{
    // Names of the edited list are checked before the file is touched, so a bad name returns false
    // with nothing written.
    if (!namesUsable()) return false;
    bool merged = false;
    QStringList notes;
    const bool written = file.update([&](RegistryTree& tree) {
        // The stored groups are read inside the update, so the merge works on the state under the
        // file's lock, not on an earlier read.
        TMSNGruppen stored;
        stored.LoadGroups(tree);
        // Each run of the callback starts the notes afresh, so only the notes of the last run are
        // reported.
        notes.clear();
        stored.MergeChanges(original, *this, &notes);
        merged = stored.SaveGroups(tree);
    });
    if (overridden) *overridden = notes;
    // The notes are handed out even on failure; success needs both the file change and SaveGroups
    // on the merged list.
    return written && merged;
}
