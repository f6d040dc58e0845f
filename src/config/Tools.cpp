/*
 * Free helper routines for text, bytes, files, dates and list sorting, built on Qt and on the
 * platform's Clock, Keyboard, Regional and TextCodec wrappers. Most stand alone, but some build on
 * others: IsBlank uses TrimBlanks, IsValidFileName uses IsBlank, and CompareListItems tries
 * TryStrToDateTime, then TryStrToFloat, before falling back to text. Date parsing, day names and
 * log lines all read Regional::current(), so they follow whatever regional settings are active at
 * the call.
 */
#include "config/Tools.h"

#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Regional.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

bool DirectoryExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void ForceDirectories(const QString& path)
{
    // Only an empty path throws; every other failure goes unreported.
    if (path.isEmpty()) throw std::runtime_error("Verzeichnis kann nicht erstellt werden");
    QString dir = path;
    // A trailing slash is dropped so that QFileInfo::path() yields the parent and not the
    // directory itself: "a/b/" would otherwise give "a/b".
    if (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    // Paths shorter than three characters, such as "/" or "C:", end the recursion as roots, and so
    // does an existing directory.
    if (dir.size() < 3 || DirectoryExists(dir)) return;
    const QString parent = QFileInfo(dir).path();
    // Parents are created first, top down; the parent != dir test stops at a path whose path() no
    // longer shortens it.
    if (parent != dir && !parent.isEmpty()) ForceDirectories(parent);
    // The result of mkdir is ignored; callers check with DirectoryExists afterwards.
    QDir().mkdir(dir);
}

void Delay(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // Spins on the monotonic timer without yielding or processing events; "<=" makes the wait last
    // at least the full time, and zero or a negative value still makes one check.
    while (timer.elapsed() <= milliseconds) {
    }
}

QString TrimBlanks(const QString& text)
{
    // Two indices close in over blanks only: for "  a b " start stops at 2 and end at 5, giving "a
    // b"; an all-blank text gives empty because end stops at start.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == ' ') ++start;
    while (end > start && text[end - 1] == ' ') --end;
    return text.mid(start, end - start);
}

bool IsBlank(const QString& text)
{
    return TrimBlanks(text).isEmpty();
}

QString Token(const QString& text, const QString& delimiter, int index)
{
    // With an empty delimiter the whole text is token 1 and every other index is empty.
    if (delimiter.isEmpty()) return index == 1 ? text : QString();
    QString rest = text;
    // Skips index-1 pieces by cutting just after each delimiter, so Token("a;b;c", ";", 2) leaves
    // "b;c" and then cuts it to "b"; an index of 0 or less acts like 1.
    for (int i = 1; i < index; ++i) {
        qsizetype at = rest.indexOf(delimiter);
        if (at < 0) return QString();
        rest = rest.mid(at + delimiter.size());
    }
    qsizetype at = rest.indexOf(delimiter);
    // The last piece runs to the end of the text.
    return at < 0 ? rest : rest.left(at);
}

int TokenCount(const QString& text, QChar delimiter)
{
    if (text.isEmpty()) return 0;
    int count = static_cast<int>(text.count(delimiter));
    // A trailing piece adds one: "a,b" gives 1+1=2, "a,b," gives 2 and "," gives 1.
    if (text.back() != delimiter) ++count;
    return count;
}

QByteArray WordToBytes(quint16 value)
{
    QByteArray bytes(2, '\0');
    // Low byte first: 0x1234 becomes 0x34, 0x12.
    bytes[0] = static_cast<char>(value & 0xFF);
    bytes[1] = static_cast<char>(value >> 8);
    return bytes;
}

quint16 BytesToWord(const QByteArray& bytes)
{
    quint16 value = 0;
    // Each byte goes through unsigned char first so it cannot sign-extend; a one-byte array gives
    // just that byte, an empty one 0.
    for (int i = 0; i < 2 && i < bytes.size(); ++i)
        value |= static_cast<quint16>(static_cast<unsigned char>(bytes[i]) << (8 * i));
    return value;
}

quint32 BytesToLongWord(const QByteArray& bytes)
{
    quint32 value = 0;
    // Same little-endian assembly over up to four bytes: {0x78,0x56,0x34,0x12} gives 0x12345678.
    for (int i = 0; i < 4 && i < bytes.size(); ++i)
        value |= static_cast<quint32>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

void ToggleScrollLock()
{
    Keyboard::pressScrollLock();
}

QString AddBackslash(const QString& path)
{
    // Appends "/" despite the name; an empty path stays empty so that no root path is made up.
    if (path.isEmpty() || path.endsWith('/')) return path;
    return path + '/';
}

bool ListFiles(const QString& mask, QList<ListedFile>& list)
{
    list.clear();
    const QFileInfo maskInfo(mask);
    QDir dir(maskInfo.path());
    // The mask splits into a directory and a name pattern; a mask without a directory lists the
    // current one.
    QString pattern = maskInfo.fileName();
    if (pattern == "*.*") pattern = "*"; // as on Windows, "*.*" also matches names without a dot
    const auto entries = dir.entryInfoList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                          QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) list.append(ListedFile{entry.fileName(), entry.lastModified()});
    // A missing directory and an empty match both give false.
    return !list.isEmpty();
}

bool ListSubdirectories(const QString& directory, QStringList& list)
{
    list.clear();
    QDir dir(AddBackslash(directory));
    // Empty, missing or unreadable directories return false with the list already cleared.
    if (directory.isEmpty() || !dir.exists() || !QFileInfo(dir.path()).isReadable()) return false;
    // Directories and read-only ones, as asked for on Windows; hidden ones (a leading dot here) are
    // not among them.
    list = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return true;
}

QString ShortDayName(int day)
{
    const QStringList& names = Regional::current().shortDayNames();
    // day % 7 maps Monday (1) to index 1 and Sunday (7) to index 0, so the names list is read as
    // starting with Sunday.
    if (day < 1 || day > 7) return QString();
    return names[day % 7];
}

bool AppendLog(const QString& file, const QString& text)
{
    QFile log(file);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    // Timestamp, one space, the text and CRLF, encoded by TextCodec.
    const QByteArray line =
        TextCodec::encode(Regional::current().formatDateTime(Clock::Now()) + ' ' + text + "\r\n");
    // One write per line keeps lines whole when two programs log at once.
    bool ok = log.write(line) == line.size();
    log.close();
    // A short write and an error raised while close flushes both count as failure.
    return ok && log.error() == QFile::NoError;
}

bool IsValidFileName(const QString& text)
{
    if (IsBlank(text)) return false;
    // Only these nine characters are rejected; control characters and reserved names pass.
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar c : text)
        if (forbidden.contains(c)) return false;
    return true;
}

std::optional<double> TryStrToFloat(const QString& text)
{
    // Accepts an optional sign, '.' as the only separator, an optional exponent and surrounding
    // whitespace: "1.", ".5" and "-3e2" match, "1,5" and "." do not.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    double value = text.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QDateTime> TryStrToDateTime(const QString& text)
{
    return TryStrToDateTime(QStringView(text));
}

std::optional<QDateTime> TryStrToDateTime(QStringView text)
{
    const Regional& regional = Regional::current();
    const bool hasDate = text.contains(regional.dateSeparator());
    const bool hasTime = text.contains(regional.timeSeparator());
    // Where date and time share their separator (fi_FI: "05.12.2026", "12.30.45") the separator
    // alone cannot tell them apart: each reading is tried in turn.
    const bool ambiguous = regional.dateSeparator() == regional.timeSeparator();
    if (hasDate && hasTime) {
        auto dateTime = regional.parseDateTime(text);
        // A failed combined parse is final unless the separators coincide; then the date-only and
        // time-only readings are tried next.
        if (dateTime || !ambiguous) return dateTime;
    }
    if (hasDate) {
        // A date alone becomes midnight of that day.
        if (auto date = regional.parseDate(text)) return QDateTime(*date, QTime(0, 0));
        if (!ambiguous) return std::nullopt;
    }
    if (hasTime) {
        auto time = regional.parseTime(text);
        if (!time) return std::nullopt;
        // A time alone is a time on the zero day of the date-time scale.
        return QDateTime(QDate(1899, 12, 30), *time);
    }
    // Text with neither separator is neither date nor time.
    return std::nullopt;
}

int CompareListItems(const ListRow* a, const ListRow* b, int sortColumn, bool descending, bool textOnly)
{
    // A null row makes the pair equal instead of being dereferenced.
    if (!a || !b) return 0;
    auto textOf = [sortColumn](const ListRow* row) {
        if (sortColumn < 0) return row->caption;
        // A column past the row's sub-items reads as empty text.
        return sortColumn < row->subItems.size() ? row->subItems[sortColumn] : QString();
    };
    const QString ta = textOf(a);
    const QString tb = textOf(b);
    // Uses only <, so it serves QDateTime and double alike.
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    int result = 0;
    bool decided = false;
    // Both texts must parse as the same kind: "9" and "10" compare as numbers, 9 before 10, not as
    // text; a date against a number falls on to numbers, then text.
    if (!textOnly) {
        auto da = TryStrToDateTime(ta);
        auto db = TryStrToDateTime(tb);
        if (da && db) {
            result = sign(*da, *db);
            decided = true;
        } else {
            auto fa = TryStrToFloat(ta);
            auto fb = TryStrToFloat(tb);
            if (fa && fb) {
                result = sign(*fa, *fb);
                decided = true;
            }
        }
    }
    if (!decided) {
        int c = QString::localeAwareCompare(ta, tb);
        // localeAwareCompare may return any signed value; it is reduced to -1, 0 or 1 before
        // descending negates it.
        result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return descending ? -result : result;
}

bool WildcardMatch(const QString& pattern, const QString& text)
{
    // Splitting an empty pattern would leave one empty piece that matches an empty text, so it is
    // refused first.
    if (pattern.isEmpty()) return false;
    const bool openEnd = pattern.endsWith('*');
    QStringList pieces = pattern.split('*');
    // "12*34*" splits into "12", "34", "" and the empty tail is dropped, since openEnd already
    // lets the text run on; "*" alone leaves one empty piece and matches everything.
    if (openEnd) pieces.removeLast();
    // The first piece stands at the start; later pieces are taken at their first occurrence, which
    // leaves the most room for the rest.
    if (!text.startsWith(pieces.first())) return false;
    // at is the first text position not yet used by a piece.
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (i == pieces.size() - 1 && !openEnd) {
            // The last piece must end the text: its first occurrence may lie earlier ("*12" and
            // "0121212"), so look at the end, behind what the earlier pieces used.
            return text.size() - at >= piece.size() && text.endsWith(piece);
        }
        // For "0*5*" and "0125345": "0" starts the text, "5" is found at index 3, and the open end
        // accepts the rest.
        const qsizetype found = text.indexOf(piece, at);
        if (found < 0) return false;
        at = found + piece.size();
    }
    // With one piece and no trailing '*', the text must equal that piece exactly.
    return openEnd || at == text.size();
}
