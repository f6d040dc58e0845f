#pragma once
// The list of MSN groups kept below the configuration key of the registry, the default group created
// when there is none, and the lookups of an incoming call: the group of the called MSN, the subscriber
// of the calling number and (TMSN::FindGreeting) the greeting file.
#include "config/Teilnehmer.h"

#include <QList>
#include <QString>
#include <functional>

class RegistryFile;
class RegistryTree;

class TMSNGruppen {
public:
    // What FindSubscriber found for a call.
    struct Anruf {
        TMSN* Gruppe = nullptr;            // null: the called MSN belongs to no group
        TTeilnehmer* Teilnehmer = nullptr; // the settings in force: the subscriber, else the group
        QString Name;                      // the subscriber's name, empty when none matched
        bool TeilnehmerGefunden = false;
    };

    // Replaces the list with the groups of the current user's registry file (or of the tree), in
    // registry order, each with its Name set.
    void LoadGroups();
    void LoadGroups(const RegistryTree& tree);
    void LoadGroups(const RegistryFile& file);
    // Replaces every group key with the list, all in one change of the file. False, with nothing
    // written, when the file cannot be changed or a group or subscriber name cannot be a key name
    // (see IsValidKeyName) or occurs twice in its list.
    bool SaveGroups() const;
    bool SaveGroups(const RegistryFile& file) const;
    bool SaveGroups(RegistryTree& tree) const;
    // Writes what was changed in this list since it was loaded as original into the groups as they
    // are stored now, under the file's lock: a value, list entry, greeting, subscriber or group the
    // editor left alone keeps what another program or a call stored meanwhile. Where both changed
    // the same value, this list wins and overridden names it ("Gruppe/Teilnehmer: Wert"). False as
    // SaveGroups.
    bool SaveChanges(const TMSNGruppen& original, QStringList* overridden = nullptr) const;
    bool SaveChanges(const RegistryFile& file, const TMSNGruppen& original, QStringList* overridden = nullptr) const;
    // Applies change to the group of that name (case ignored) as it is stored now, under the file's
    // lock, and writes back that group alone: every value the change leaves alone keeps what another
    // program or call stored up to that moment. False, with the groups left as stored, when no such
    // group is stored (one removed meanwhile stays removed), the change leaves a subscriber name that
    // cannot be a key name, or the file cannot be changed.
    static bool UpdateGroup(const QString& name, const std::function<void(TMSN&)>& change);
    static bool UpdateGroup(const RegistryFile& file, const QString& name, const std::function<void(TMSN&)>& change);
    static bool UpdateGroup(RegistryTree& tree, const QString& name, const std::function<void(TMSN&)>& change);
    // Adds the group to the groups stored now, under the file's lock. False, with the groups left as
    // stored, when a group of that name is stored by then, the group's or a subscriber's name cannot
    // be a key name, or the file cannot be changed.
    static bool AddGroup(const TMSN& group);
    static bool AddGroup(const RegistryFile& file, const TMSN& group);
    // The merge SaveChanges applies to this list (the stored one): edited minus original.
    void MergeChanges(const TMSNGruppen& original, const TMSNGruppen& edited, QStringList* overridden = nullptr);
    // Asks for a group name and an MSN (through Dialogs) and appends a group with the standard
    // settings. Null when the user cancelled the name.
    TMSN* CreateDefaultGroup();

    // The first group that lists the MSN (case ignored), or null.
    TMSN* FindGroup(const QString& msn);
    // The group of the called MSN and the subscriber whose pattern matches the calling number; the
    // longest pattern wins, and of equal ones the earlier subscriber.
    Anruf FindSubscriber(const QString& calledMsn, const QString& callingNumber);

    // The group of that name (case ignored), or null.
    TMSN* group(const QString& name);
    // Not blank, free of "\" (which would nest keys), of "/" and of control characters, and not "."
    // or "..": also the check of every group name that becomes a directory of the store.
    static bool IsValidKeyName(const QString& name);

    // The groups in list order; pointers into it stay valid until groups are added or removed.
    QList<TMSN> Gruppen;

private:
    bool namesUsable() const;
};
