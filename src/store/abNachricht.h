#pragma once
// One message of the store: its ".MSG" text file in a group directory below "Nachrichten/", with the
// ".WAV" recording and ".TXT" memo of the same base name. Server and journal share this record.
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

// One look at a group's directory, for loading many of its messages: the names of its message files,
// which of them have a memo beside them, and the directory opened once. A memo attached or removed
// after the look is not seen; the message operations load each message anew.
class TMessageListing {
public:
    TMessageListing(TMessageListing&&) = default;

    QStringList Names; // as ListMessageFiles gives them
    // Whether the message file of this name had its ".TXT" memo beside it.
    bool HasMemo(const QString& fileName) const;
    const RegularFile::Folder& Folder() const { return m_folder; }

private:
    friend class TNachricht;
    explicit TMessageListing(const QString& dir);

    RegularFile::Folder m_folder;
    QSet<QString> m_memos;        // regular files
    QSet<QString> m_unknownMemos; // links, or where the listing does not tell: looked at when asked
};

class TNachricht {
public:
    // Create: the message directory lies below the installation directory (the running program's
    // directory when empty). A new message has no file yet, its number reads "<unbekannt>".
    explicit TNachricht(const QString& installDir);

    // Files the message in the group's directory under the first free name of its day, carrying a
    // recording and memo it already had along. False when the ".MSG" could not be written.
    bool SaveInGroup(const QString& group);
    // Replaces MsgFile whole (never a torn file). False when MsgFile is blank or the write failed.
    bool Save();
    // False when the file is missing or no message file (the record is then untouched), or when a
    // date or time in it cannot be read (fields read before that keep their new values).
    bool Load(const QString& path);
    bool LoadFromGroup(const QString& group, const QString& fileName);
    // Many messages of one group, loaded as Load does but from one look at the directory: its
    // listing tells which message has a memo.
    TMessageListing ListMessages(const QString& group) const;
    bool LoadListed(const TMessageListing& listing, const QString& fileName);
    // Removes the ".MSG" and, where the record says they exist, the recording and the memo. False,
    // removing nothing, while a running call owns the message.
    bool DeleteFiles();

    // Every subdirectory of the message directory is a group, configured or not.
    QStringList ListGroups() const;
    // Names (without directory) of the group's "AB*.MSG" files.
    QStringList ListMessageFiles(const QString& group) const;
    // New messages of the group, or of all groups when the name is blank. The record is not touched.
    int CountNew(const QString& group) const;

    void StartRecording();
    void StopRecording();
    // Time since StartRecording in whole units of 1/100000 day (0.864 s).
    qint64 RecordingElapsed() const;

    QString CallerText() const; // "name  (number)", or the number alone without a name
    QString LineText() const;   // "group  (MSN)", or the group alone without an MSN

    // Writes a copy of the message (with recording and memo) under its own file name, or the one
    // given, into the target directory, replacing a message of that name there; the record keeps
    // describing the original.
    bool CopyToDirectory(const QString& target, const QString& fileName = QString());
    // The name (full path) a new message of this record's day takes in a directory: the first free
    // number, a name being taken by a file of it in any case.
    QString FreeNameIn(const QString& dir) const;
    // The caller writes the memo text to MemoFile afterwards.
    void AttachMemo();
    void RemoveMemo();

    // The ".MSG" file as this record writes it.
    QByteArray toBytes() const;
    // Reads the fields of a ".MSG" file's contents; false on an unreadable date or time.
    bool readBytes(const QByteArray& bytes);

    QDateTime Datum;     // when the call came in
    QDateTime StartTime; // when the recording started
    QTime Dauer;         // length of the recording
    QString Anrufer;
    QString Nummer;
    QString Leitung; // the group that took the call
    QString MSN;
    bool Aufgenommen = false;
    bool Entgegengenommen = false;
    bool Neu = false;
    bool Abgelehnt = false;
    QString WavFile;
    QString MemoFile;
    bool HasMemo = false;
    quint8 SampleLaw = 0; // audio coding of the call; never stored
    QString MessageDir;   // with a trailing "/"
    QString MsgFile;      // empty until stored or loaded
    QDateTime FileTime;   // modification time of the ".MSG" file

private:
    QString groupDir(const QString& group) const;
    QString nextFreeName(const QString& group) const;
    // After a write or read: the companions follow MsgFile, FileTime is the file's time.
    void followMsgFile();
    void followMsgFile(const QDateTime& modified);
    // Load's second half, once the file's contents are read.
    bool loaded(const QString& path, const QByteArray& bytes, const QDateTime& modified, bool hasMemo);
};
