#include "store/CfgAnrufer.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/TextCodec.h"
#include "store/StoreFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// A writer holds the lock for a read and a write of a small file; one keeping it longer is stuck, and
// the journal waiting for it must not hang.
constexpr int lockWaitMs = 3000;

// Far beyond any real directory; a larger file is not read into memory (nor written over).
constexpr qint64 maxDirectoryFileSize = 16 << 20;

// The order of the lines, for sorting and for the binary search alike: case-folded code points,
// the same under every locale, so that server and journal agree whatever their settings. Lines
// that differ only in case follow each other in code-point order, which makes the order total.
bool lessLine(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// Number and name of a line with exactly one TAB, not at its end; false for any other line.
bool splitLine(const QString& line, QStringView& number, QStringView& name)
{
    const qsizetype tab = line.indexOf(TAnrufer::Separator);
    if (tab < 0 || tab + 1 == line.size() || line.indexOf(TAnrufer::Separator, tab + 1) >= 0) return false;
    number = QStringView(line).first(tab);
    name = QStringView(line).sliced(tab + 1);
    return true;
}

// Number and name each stay one field of one line.
QString fieldText(QString text)
{
    for (QChar c : {QChar('\t'), QChar('\r'), QChar('\n')}) text.replace(c, ' ');
    return text;
}

} // namespace

TAnrufer::TAnrufer(const QString& baseDir)
{
    FileName = IsBlank(baseDir) ? ABConsts::CallerDirectoryPath()
                                : AddBackslash(baseDir) + ABConsts::CallerDirectoryFile;
    if (!QFileInfo::exists(FileName)) {
        try {
            ForceDirectories(QFileInfo(FileName).absolutePath());
        } catch (const std::exception&) {
        }
        // NewOnly: should the other program have created it meanwhile, its file stays as it is.
        QFile(FileName).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    Load();
}

TAnrufer::~TAnrufer()
{
    if (Modified) Save();
}

bool TAnrufer::Load()
{
    m_entries.clear();
    m_changes.clear();
    Modified = false;
    m_unreadable = false;
    if (!QFileInfo::exists(FileName)) return false;
    QByteArray bytes;
    if (!StoreFiles::readBounded(FileName, maxDirectoryFileSize, bytes)) {
        // Writing the few entries of this session over it would lose the whole directory.
        m_unreadable = true;
        return false;
    }
    readBytes(bytes);
    return true;
}

bool TAnrufer::Save()
{
    if (m_unreadable) return false;
    // Beside the file, not the file itself: replacing the file gives it a new identity.
    const QString lockPath = FileName + QStringLiteral(".lock");
    FileLock lock;
    if (!lock.lockWithin(lockPath, FileLock::Mode::Exclusive, lockWaitMs, FileLock::Create::Yes)) return false;
    const QList<Change> changes = m_changes;
    const auto keepChanges = [&] {
        m_changes = changes;
        Modified = true;
        return false;
    };
    if (!Load() && m_unreadable) return keepChanges(); // a missing file is an empty directory
    for (const Change& change : changes) apply(change);
    const bool written = AtomicFile::write(FileName, toBytes());
    // Removed while still held, so the settings folder keeps no trace; a waiter that opened the
    // removed one opens the path again.
    QFile::remove(lockPath);
    if (!written) return keepChanges();
    Modified = false;
    return true;
}

void TAnrufer::readBytes(const QByteArray& bytes)
{
    QStringList lines;
    StoreFiles::forEachLine(TextCodec::decode(bytes), [&](QStringView line) { lines.append(line.toString()); });
    std::sort(lines.begin(), lines.end(), lessLine);
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    m_entries = lines;
}

QByteArray TAnrufer::toBytes() const
{
    QString text;
    for (const QString& line : m_entries) text += line + "\r\n";
    return TextCodec::encode(text);
}

QString TAnrufer::NameOf(const QString& number) const
{
    const QString key = number + Separator;
    // All lines of the number follow from here on. One without a name, with a second TAB or with a
    // blank name names nobody, and does not hide a good line behind it.
    for (auto it = std::lower_bound(m_entries.cbegin(), m_entries.cend(), key, lessLine);
         it != m_entries.cend() && it->startsWith(key, Qt::CaseInsensitive); ++it) {
        QStringView lineNumber, name;
        if (splitLine(*it, lineNumber, name) && lineNumber == number && !IsBlank(name.toString()))
            return name.toString();
    }
    return QString();
}

QString TAnrufer::FindName(const QString& number) const
{
    for (QString prefix = number; !IsBlank(prefix); prefix.chop(1)) {
        const QString name = NameOf(prefix);
        if (!name.isEmpty()) return name;
    }
    return QString();
}

bool TAnrufer::Add(const QString& name, const QString& number)
{
    const Change change{true, name, number};
    if (!apply(change)) return false;
    m_changes.append(change);
    Modified = true;
    return true;
}

void TAnrufer::DeleteName(const QString& name)
{
    const Change change{false, name, QString()};
    if (!apply(change)) return;
    m_changes.append(change);
    Modified = true;
}

bool TAnrufer::Names(const QString& number, const QString& name) const
{
    return NameOf(fieldText(number)) == fieldText(name);
}

// Add: true if the entry is present afterwards. Delete: true if any entry went.
bool TAnrufer::apply(const Change& change)
{
    if (!change.add) {
        return m_entries.removeIf([&](const QString& line) {
            QStringView number, lineName;
            return splitLine(line, number, lineName) && lineName == change.name;
        }) > 0;
    }
    const QString entryName = fieldText(change.name);
    const QString entryNumber = fieldText(change.number);
    const QString existing = NameOf(entryNumber);
    if (!IsBlank(existing) && existing != entryName) return false;
    insert(entryNumber + Separator + entryName);
    return true;
}

void TAnrufer::insert(const QString& line)
{
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), line, lessLine);
    if (it != m_entries.end() && *it == line) return;
    m_entries.insert(it, line);
}
