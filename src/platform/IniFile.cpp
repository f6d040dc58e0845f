/*
 * Holds an INI file as a list of sections, each a list of entries that keep their raw line. parse
 * fills that list from bytes, the read and write methods find sections and keys without regard to
 * case and edit the list in place, and toBytes joins it again with CR LF line ends. A headerless
 * first section keeps the lines before any header; lookups skip it, so keys there are written back
 * but never read. Only the constructor reads the file and only save writes it.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>

IniFile::IniFile(const QString& path)
    : m_path(path)
{
    QFile file(path);
    // A missing or unreadable file leaves m_sections empty; writeString adds the headerless first
    // section later.
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) parse(file.readAll());
}

IniFile IniFile::fromBytes(const QByteArray& bytes)
{
    IniFile ini{QString()};
    ini.parse(bytes);
    return ini;
}

bool IniFile::fileExists() const
{
    return !m_path.isEmpty() && QFileInfo(m_path).isFile();
}

void IniFile::parse(const QByteArray& bytes)
{
    m_sections.clear();
    // Index 0 is always the headerless section for lines before any header, so last() below always
    // exists.
    m_sections.append(Section{});
    const QString text = TextCodec::decode(bytes);
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // Text ending in a line break splits into a final empty string, which is not a line:
        // "a=1\r\n" gives "a=1\r" and "", and only the first becomes an entry.
        if (i == lines.size() - 1 && line.isEmpty()) break; // text after the last line end
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            qsizetype close = trimmed.indexOf(']');
            Section section;
            // Without ']' the rest of the line is the name, so "[Main" gives "Main"; with it, "[
            // Main ] x" gives "Main" and drops what follows.
            section.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            section.hasHeader = true;
            m_sections.append(section);
            continue;
        }
        Entry entry;
        qsizetype eq = line.indexOf('=');
        // A key line needs '=' after a non-blank key and no leading ';', so "=x", " =x" and ";a=b"
        // stay raw lines with an empty key.
        if (eq > 0 && !trimmed.startsWith(';') && !line.left(eq).trimmed().isEmpty()) {
            entry.key = line.left(eq).trimmed();
            entry.value = line.mid(eq + 1).trimmed();
            // The profile routines drop one pair of enclosing quotes.
            if (entry.value.size() >= 2 && entry.value.startsWith('"') && entry.value.endsWith('"'))
                entry.value = entry.value.mid(1, entry.value.size() - 2);
        }
        entry.rawLine = line;
        m_sections.last().entries.append(entry);
    }
}

const IniFile::Section* IniFile::findSection(const QString& name) const
{
    for (const Section& s : m_sections)
        if (s.hasHeader && s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name)
{
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniFile::Entry* IniFile::findEntry(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s) return nullptr;
    for (const Entry& e : s->entries)
        if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0) return &e;
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Entry* e = findEntry(section, key);
    return e ? e->value : defaultValue;
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    const Entry* e = findEntry(section, key);
    if (!e) return defaultValue;
    bool ok = false;
    // Base 10 only: "0x10", "12abc" or a number beyond int give the default.
    int value = e->value.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    // The default passes through readInteger as 1 or 0, so "2" and "-1" read as true and "yes"
    // gives the default.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    return findEntry(section, key) != nullptr;
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) != nullptr;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Section& s : m_sections)
        if (s.hasHeader) names.append(s.name);
    return names;
}

QStringList IniFile::keys(const QString& section) const
{
    QStringList names;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (!e.key.isEmpty()) names.append(e.key);
    return names;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // An object whose file was missing has no sections yet, and the headerless first section must
    // come before any new one.
    if (m_sections.isEmpty()) m_sections.append(Section{});
    Section* s = findSection(section);
    if (!s) {
        Section fresh;
        fresh.name = section;
        fresh.hasHeader = true;
        m_sections.append(fresh);
        s = &m_sections.last();
    }
    for (Entry& e : s->entries) {
        if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e.value = value;
            return;
        }
    }
    // A new key goes after the section's last key, before trailing blank lines.
    qsizetype at = s->entries.size();
    while (at > 0 && s->entries[at - 1].key.isEmpty() && s->entries[at - 1].rawLine.trimmed().isEmpty()) --at;
    // Example: entries "a=1", "" and "" with the new key b give at = 1, so the new line lands
    // right after "a=1". rawLine stays empty because toBytes rebuilds key lines.
    s->entries.insert(at, Entry{key, value, QString()});
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::deleteKey(const QString& section, const QString& key)
{
    if (Section* s = findSection(section))
        s->entries.removeIf([&](const Entry& e) { return !e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0; });
}

void IniFile::eraseSection(const QString& section)
{
    m_sections.removeIf([&](const Section& s) { return s.hasHeader && s.name.compare(section, Qt::CaseInsensitive) == 0; });
}

// A value that reading would change (blanks at its ends, enclosing quotes) is written inside quotes,
// which reading drops again; every other value is written as it is. Line breaks cannot be stored.
static QString storedValue(const QString& value)
{
    QString v = value;
    v.replace('\n', ' ');
    // Example: the value ' x' is written as '" x"'; reading trims outside the quotes and then
    // drops them, which gives ' x' back.
    const bool changedByReading = v != v.trimmed() || (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'));
    return changedByReading ? '"' + v + '"' : v;
}

QByteArray IniFile::toBytes() const
{
    QString text;
    bool afterSection = false;
    for (const Section& s : m_sections) {
        if (s.hasHeader) {
            // Sections after the first are set apart by a blank line, as the profile routines do.
            if (afterSection && !text.endsWith(QLatin1String("\r\n\r\n"))) text += "\r\n";
            text += '[' + s.name + "]\r\n";
            afterSection = true;
        }
        // Key lines are rebuilt from key and value, so the spacing around '=' is not kept. Other
        // lines come back as read, with the trailing CR that parse chopped restored by the CR LF
        // here.
        for (const Entry& e : s.entries)
            text += (e.key.isEmpty() ? e.rawLine : e.key + '=' + storedValue(e.value)) + "\r\n";
    }
    return TextCodec::encode(text);
}

bool IniFile::save() const
{
    // Writes the text held in memory, so changes made to the file since it was read are
    // overwritten.
    return AtomicFile::write(m_path, toBytes());
}
