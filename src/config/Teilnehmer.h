#pragma once
// The settings of a subscriber (TTeilnehmer) and of an MSN group (TMSN, a TTeilnehmer with MSNs,
// remote-inquiry keys and subscribers), and how each is kept in the registry tree.
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

class RegistryTree;

// One entry of a greeting table: the logical greeting name (or name, "\" and a period text) and the
// full path of its wave file.
struct TAnsagetext {
    QString Name;
    QString Datei;
    bool operator==(const TAnsagetext&) const = default;
};

class TTeilnehmer {
public:
    // Values a stored subscriber or group lacks: those of the options dialog, which differ from the
    // constructor's in "AnnahmeMsgExistSek".
    static TTeilnehmer storedDefaults();

    // Reads the fourteen values, "Rufnummern" and "Ansagetexte" of the key; missing or unreadable
    // values take storedDefaults().
    void Load(const RegistryTree& tree, const QString& key);
    // Writes them under the key (the key and its two subkeys are created).
    void Save(RegistryTree& tree, const QString& key) const;

    // The file of a greeting in this table: first an entry "name\period" whose period contains
    // Clock::Now() (name with case respected), else the entry of that name (case ignored). Entries
    // without a file count as absent; empty when none is found.
    QString GreetingFile(const QString& greetingName) const;

    bool operator==(const TTeilnehmer&) const = default;

    QStringList Rufnummern;           // calling-number patterns, see WildcardMatch
    QList<TAnsagetext> Ansagetexte;   // greeting table
    int AnnahmeSek = 15;              // ring time before answering
    int AnnahmeMsgExistSek = 10;      // ring time when the group has new messages
    int MaxDauer = 120;               // maximum recording length
    int AutoAktiv = 100;              // ring time while deactivated
    bool KlingelnAktiv = false;       // ring sound on the PC while the call rings
    QString Klingeln;                 // its wave file; a subscriber's empty value means the group's
    bool Restore = false;             // journal to the foreground on a new message
    bool Deaktiviert = false;         // answer only after AutoAktiv seconds
    bool NurAnsage = false;           // greeting only, nothing recorded
    bool Ablehnung = false;           // reject the call
    bool Mithoeren = false;           // listen in while recording
    bool Mail = false;                // e-mail notice for a new message
    bool MailAddMsg = true;           // attach the message files to it
    QString MailTo;                   // its recipient
    QString Name;                     // the name in the group list or subscriber list (not stored)
};

class TMSN : public TTeilnehmer {
public:
    // Reads the group below its key: "MSN", "Fernabfrage" and "Sonstiges" with their missing-value
    // defaults, the answering values, and the subscribers in registry order.
    void Load(const RegistryTree& tree, const QString& key);
    void Save(RegistryTree& tree, const QString& key) const;

    // The subscriber of that name (case ignored), or null.
    const TTeilnehmer* FindTeilnehmer(const QString& name) const;
    TTeilnehmer* FindTeilnehmer(const QString& name);
    // The file of a greeting for a caller: the caller's subscriber table first, then the group's.
    // The remote inquiry passes the group's name, greeting recording an empty one.
    QString FindGreeting(const QString& callerName, const QString& greetingName) const;

    bool operator==(const TMSN&) const = default;

    QStringList MSN;               // the numbers the group answers
    bool Enabled = false;          // remote inquiry allowed
    QString Code = QStringLiteral("*3917"); // access code, at most 5 characters
    QChar Hauptmenue = '0';        // main menu
    QChar Msgmenue = '1';          // message menu
    QChar MsgAlle = '2';           // play all messages
    QChar MsgNeue = '1';           // play new messages
    QChar MsgLoeschen = '*';       // delete messages
    QChar Configmenue = '#';       // configuration menu
    QChar AnsageRecord = '3';      // record a greeting
    QChar AnsagePlay = '1';        // play a greeting
    QChar CodeEdit = '9';          // change the access code
    QChar Deaktivierung = '7';     // deactivate / activate
    QChar NurAnsageTaste = '8';    // greeting-only mode on / off (stored as "NurAnsage" in "Fernabfrage")
    bool OnlyThisGroup = true;     // remote inquiry plays only this group's messages
    QList<TTeilnehmer> Teilnehmer; // subscribers, each with its Name
    int WhatSaveToJournal = 0;     // unrecorded calls kept as messages: 0 none, 1 unanswered, 2 all
};
