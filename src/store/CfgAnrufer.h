#pragma once
// The caller directory "Einstellungen/Anrufer.Dat": lines of number, TAB and name that give callers
// who are no subscribers a name. Kept sorted; lookups are binary searches.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TAnrufer {
public:
    // Create: the file below the base directory (the running program's directory when blank); a
    // missing file is created empty, then read.
    explicit TAnrufer(const QString& baseDir);
    // Free: writes the entries back first when they changed.
    ~TAnrufer();
    TAnrufer(const TAnrufer&) = delete;
    TAnrufer& operator=(const TAnrufer&) = delete;

    // False when the file exists but cannot be read; the directory is then empty and Save refuses
    // to write over the file.
    bool Load();
    // Writes this object's changes since it was read into the file as it is now, under a lock every
    // writer takes, so that what another program wrote meanwhile stays: reads the file again, applies
    // only these changes (an added name the number meanwhile got otherwise gives way), replaces the
    // file whole. The entries are then the file's. False, writing nothing, when the file cannot be
    // read or written or another writer keeps the lock for seconds.
    bool Save();

    // The name of exactly this number, or empty.
    QString NameOf(const QString& number) const;
    // The name of the longest known beginning of the number, or empty.
    QString FindName(const QString& number) const;
    // Gives the number the name unless it already carries another; true if the entry is present.
    bool Add(const QString& name, const QString& number);
    // Removes every entry with exactly this name, whatever its number.
    void DeleteName(const QString& name);
    // Whether the number carries exactly this name, as Add gives it.
    bool Names(const QString& number, const QString& name) const;

    // The lines in their sorted order.
    const QStringList& Entries() const { return m_entries; }
    // Replaces the entries with the lines of a file's contents.
    void readBytes(const QByteArray& bytes);
    QByteArray toBytes() const;

    static constexpr QChar Separator{u'\t'};
    bool Modified = false;
    QString FileName;

private:
    struct Change {
        bool add; // else the name is deleted
        QString name;
        QString number;
    };
    bool apply(const Change& change);
    void insert(const QString& line);

    QStringList m_entries;
    QList<Change> m_changes; // since the file was read, for Save to apply again
    bool m_unreadable = false;
};
