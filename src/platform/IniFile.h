#pragma once
// A profile (INI) file as the Windows profile routines see it: "[Section]" lines, "key=value" lines,
// CR LF. Section and key names compare without case. Lines it does not understand are kept as they
// are, so rewriting a file loses nothing another program put there.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class IniFile {
public:
    explicit IniFile(const QString& path); // reads the file when it exists
    static IniFile fromBytes(const QByteArray& bytes);

    const QString& path() const { return m_path; }
    bool fileExists() const;

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal text; anything else gives the default.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // Any non-zero number is true.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    bool valueExists(const QString& section, const QString& key) const;
    bool sectionExists(const QString& section) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value); // "1" or "0"
    void deleteKey(const QString& section, const QString& key);
    void eraseSection(const QString& section);

    QByteArray toBytes() const;
    // Writes the whole file atomically (the old one stays whole if this fails); creates missing
    // directories. False on any failure.
    bool save() const;

private:
    struct Entry {
        QString key;     // empty for a line that is not key=value
        QString value;
        QString rawLine; // the line as read, for non-key lines
    };
    struct Section {
        QString name; // empty for lines before the first section header
        bool hasHeader = false;
        QList<Entry> entries;
    };

    void parse(const QByteArray& bytes);
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    const Entry* findEntry(const QString& section, const QString& key) const;

    QString m_path;
    QList<Section> m_sections;
};
