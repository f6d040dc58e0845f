#include "store/abNachricht.h"

#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Regional.h"
#include "platform/RegularFile.h"
#include "platform/TextCodec.h"
#include "store/MessageOwner.h"
#include "store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// Message files are a few lines long; anything larger is not one and is not read into memory.
constexpr qint64 maxMessageFileSize = 1 << 20;
constexpr qint64 msecsPerDay = 86400000;

const QString messageFolder = QStringLiteral("Nachrichten/");
const QString unknownNumber = QStringLiteral("<unbekannt>");
const QString memoExtension = QStringLiteral(".TXT");
const QString wavExtension = QStringLiteral(".WAV");

// Keys of the value lines, in the order they are written.
enum Key { KeyDatum, KeyDauer, KeyAnrufer, KeyNummer, KeyLeitung, KeyMSN, KeyCount };
const QString keyNames[KeyCount] = {"Datum", "Dauer", "Anrufer", "Nummer", "Leitung", "MSN"};

// The flag lines, in the order they are written.
enum Flag { FlagAufgenommen, FlagEntgegengenommen, FlagAbgelehnt, FlagNeu, FlagCount };
const QString flagWords[FlagCount] = {"Aufgenommen", "Entgegengenommen", "Abgelehnt", "Neu"};
constexpr QByteArrayView newFlagWord = "Neu";

// Whether the bytes are the word (ASCII letters), without regard to case. A byte of a character
// beyond ASCII, in either encoding, is never one of them.
bool isWord(QByteArrayView text, const QString& word)
{
    if (text.size() != word.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) | 0x20) != (word[i].unicode() | 0x20)) return false;
    return true;
}

// Whether the bytes of a value are its characters' Latin-1 codes in the file's encoding.
bool readsAsLatin1(QByteArrayView raw, TextCodec::Encoding encoding)
{
    if (encoding == TextCodec::Encoding::Ascii) return true;
    // Windows-1252 departs from Latin-1 in 0x80..0x9F only; UTF-8 agrees with it in ASCII only.
    const bool utf8 = encoding == TextCodec::Encoding::Utf8;
    for (char b : raw) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x80 && (utf8 || c < 0xA0)) return false;
    }
    return true;
}

// A value of blanks alone, or none; no encoding gives another character the byte of a blank.
bool isBlank(QByteArrayView raw)
{
    return std::all_of(raw.begin(), raw.end(), [](char b) { return b == ' '; });
}

// Calls f with the value as text. A date or time is a few characters: they are read on the stack
// rather than into a string of their own, thousands of times for one list.
template <typename F>
auto withText(QByteArrayView raw, TextCodec::Encoding encoding, F f)
{
    constexpr qsizetype stackSize = 64;
    if (raw.size() <= stackSize && readsAsLatin1(raw, encoding)) {
        char16_t units[stackSize];
        for (qsizetype i = 0; i < raw.size(); ++i) units[i] = static_cast<unsigned char>(raw[i]);
        return f(QStringView(units, raw.size()));
    }
    const QString decoded = TextCodec::decode(raw, encoding);
    return f(QStringView(decoded));
}

// Message after message loaded into one record brings the same group, MSN and often caller again:
// a field whose value is unchanged keeps its string.
void assignValue(QString& field, QByteArrayView raw, TextCodec::Encoding encoding)
{
    if (raw.isEmpty()) {
        field.clear();
        return;
    }
    if (field.size() == raw.size() && readsAsLatin1(raw, encoding) && field == QLatin1StringView(raw)) return;
    field = TextCodec::decode(raw, encoding);
}

// Day 0 of the date-time scale, what an empty date reads as.
QDateTime zeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

// A local date and time; one that falls into the gap of a daylight-saving change moves past it
// instead of becoming invalid.
QDateTime localDateTime(const QDate& date, const QTime& time)
{
    QDateTime result(date, time);
    if (!result.isValid()) result = QDateTime(date, QTime(0, 0)).addMSecs(time.msecsSinceStartOfDay());
    return result;
}

// The path with its extension (the part of the file name from the last dot) replaced, or appended.
QString withExtension(const QString& path, const QString& extension)
{
    const qsizetype nameStart = path.lastIndexOf('/') + 1;
    const qsizetype dot = path.lastIndexOf('.');
    const QStringView stem = dot >= nameStart ? QStringView(path).first(dot) : QStringView(path);
    QString result;
    result.reserve(stem.size() + extension.size());
    return result.append(stem).append(extension);
}

// A value is one line of the file: a line break in it would start a line of its own.
QString oneLine(QString value)
{
    value.replace('\r', ' ');
    value.replace('\n', ' ');
    return value;
}

} // namespace

TMessageListing::TMessageListing(const QString& dir) : m_folder(dir)
{
    if (dir.isEmpty()) return;
    for (Directory::Entry& entry : Directory::entries(dir)) {
        if (Directory::isNameBetween(entry.name, u"AB", u".MSG")) Names.append(std::move(entry.name));
        else if (entry.name.endsWith(memoExtension) && entry.kind != Directory::Entry::Other)
            (entry.kind == Directory::Entry::RegularFile ? m_memos : m_unknownMemos).insert(entry.name);
    }
}

bool TMessageListing::HasMemo(const QString& fileName) const
{
    if (m_memos.isEmpty() && m_unknownMemos.isEmpty()) return false;
    const QString memo = withExtension(fileName, memoExtension);
    return m_memos.contains(memo) || (m_unknownMemos.contains(memo) && m_folder.exists(memo));
}

TNachricht::TNachricht(const QString& installDir)
{
    MessageDir = AddBackslash(installDir.isEmpty() ? ABConsts::InstallDir() : installDir) + messageFolder;
    Nummer = unknownNumber;
    Datum = Clock::Now();
    StartTime = Datum;
    FileTime = Datum;
    Dauer = QTime(0, 0);
}

QString TNachricht::groupDir(const QString& group) const
{
    return MessageDir + group + '/';
}

QString TNachricht::nextFreeName(const QString& group) const
{
    return FreeNameIn(groupDir(group));
}

QString TNachricht::FreeNameIn(const QString& dir) const
{
    // A number is taken by its message file in any case: a message copied in as "ab….msg" keeps it.
    QSet<QString> taken;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        taken.insert(name.toUpper());
    const QString stem = "AB" + Datum.toString(QStringLiteral("yyMMdd"));
    for (int n = 1;; ++n) {
        const QString name = stem + QString::number(n) + ".MSG";
        if (!taken.contains(name)) return AddBackslash(dir) + name;
    }
}

void TNachricht::followMsgFile(const QDateTime& modified)
{
    WavFile = withExtension(MsgFile, wavExtension);
    MemoFile = withExtension(MsgFile, memoExtension);
    FileTime = modified.isValid() ? modified : Clock::Now();
}

void TNachricht::followMsgFile()
{
    followMsgFile(QFileInfo(MsgFile).lastModified());
}

QByteArray TNachricht::toBytes() const
{
    const Regional& regional = Regional::current();
    // A call at exactly midnight shows the date alone, as the regional date-time text does.
    const QString datum = Datum.time() == QTime(0, 0) ? regional.formatDate(Datum.date())
                                                      : regional.formatDateTime(Datum);
    const QString values[KeyCount] = {datum, regional.formatTime(Dauer), Anrufer, Nummer, Leitung, MSN};
    const bool flags[FlagCount] = {Aufgenommen, Entgegengenommen, Abgelehnt, Neu};

    QString text;
    for (int k = 0; k < KeyCount; ++k) text += keyNames[k] + '=' + oneLine(values[k]) + "\r\n";
    for (int f = 0; f < FlagCount; ++f)
        if (flags[f]) text += flagWords[f] + "\r\n";
    return TextCodec::encode(text);
}

bool TNachricht::readBytes(const QByteArray& bytes)
{
    // Lines, keys and flags are found in the bytes; only the values are decoded.
    const TextCodec::Reading reading = TextCodec::detect(bytes);
    QByteArrayView rawValues[KeyCount];
    bool found[KeyCount] = {};
    bool flags[FlagCount] = {};
    StoreFiles::forEachLine(QByteArrayView(bytes).sliced(reading.textStart), [&](QByteArrayView line) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            for (int f = 0; f < FlagCount; ++f)
                if (isWord(line, flagWords[f])) flags[f] = true;
            return;
        }
        const QByteArrayView name = line.first(eq);
        for (int k = 0; k < KeyCount; ++k) {
            if (!found[k] && isWord(name, keyNames[k])) {
                rawValues[k] = line.sliced(eq + 1);
                found[k] = true;
                break;
            }
        }
    });
    // The date and time are read in place; the other fields then take their values, so that a file
    // whose date cannot be read leaves them as they were.
    const TextCodec::Encoding encoding = reading.encoding;
    if (isBlank(rawValues[KeyDatum])) {
        Datum = zeroDateTime();
    } else {
        const auto parsed = withText(rawValues[KeyDatum], encoding, [](QStringView t) { return TryStrToDateTime(t); });
        if (!parsed) return false;
        Datum = parsed->isValid() ? *parsed : localDateTime(parsed->date(), parsed->time());
    }
    if (rawValues[KeyDauer].isEmpty()) {
        Dauer = QTime(0, 0);
    } else {
        const Regional& regional = Regional::current();
        const auto parsed =
            withText(rawValues[KeyDauer], encoding, [&regional](QStringView t) { return regional.parseTime(t); });
        if (!parsed) return false;
        Dauer = *parsed;
    }
    assignValue(Anrufer, rawValues[KeyAnrufer], encoding);
    assignValue(Nummer, rawValues[KeyNummer], encoding);
    assignValue(Leitung, rawValues[KeyLeitung], encoding);
    assignValue(MSN, rawValues[KeyMSN], encoding);
    Aufgenommen = flags[FlagAufgenommen];
    Entgegengenommen = flags[FlagEntgegengenommen];
    Abgelehnt = flags[FlagAbgelehnt];
    Neu = flags[FlagNeu];
    return true;
}

bool TNachricht::Save()
{
    if (IsBlank(MsgFile)) return false;
    // Creates the group directory when missing; a reader in the other program sees the old file or
    // the new one, whole.
    const bool written = AtomicFile::write(MsgFile, toBytes());
    followMsgFile();
    return written;
}

bool TNachricht::SaveInGroup(const QString& group)
{
    if (!TMSNGruppen::IsValidKeyName(group)) return false; // would lie outside the message directory
    const QString previousWav = WavFile;
    const QString previousMemo = MemoFile;
    MsgFile = nextFreeName(group);
    const bool written = Save();
    if (HasMemo) StoreFiles::copyReplacing(previousMemo, MemoFile);
    if (Aufgenommen) StoreFiles::copyReplacing(previousWav, WavFile);
    return written;
}

bool TNachricht::Load(const QString& path)
{
    QByteArray bytes;
    QDateTime modified;
    if (!RegularFile::read(path, maxMessageFileSize, bytes, &modified)) return false;
    return loaded(path, bytes, modified, RegularFile::exists(withExtension(path, memoExtension)));
}

bool TNachricht::LoadFromGroup(const QString& group, const QString& fileName)
{
    if (!TMSNGruppen::IsValidKeyName(group) || fileName.contains('/')) return false;
    return Load(groupDir(group) + fileName);
}

TMessageListing TNachricht::ListMessages(const QString& group) const
{
    // A name that would lie outside the message directory lists nothing, and nothing loads from it.
    return TMessageListing(TMSNGruppen::IsValidKeyName(group) ? groupDir(group) : QString());
}

bool TNachricht::LoadListed(const TMessageListing& listing, const QString& fileName)
{
    // Read after read into the same memory: a listing loads thousands of small files in a row.
    thread_local QByteArray bytes;
    QDateTime modified;
    if (!listing.Folder().read(fileName, maxMessageFileSize, bytes, &modified)) return false;
    return loaded(listing.Folder().path() + fileName, bytes, modified, listing.HasMemo(fileName));
}

bool TNachricht::loaded(const QString& path, const QByteArray& bytes, const QDateTime& modified, bool hasMemo)
{
    MsgFile = path;
    if (!readBytes(bytes)) return false;
    HasMemo = hasMemo;
    followMsgFile(modified); // the time of the file just read, not of one that replaced it since
    return true;
}

bool TNachricht::DeleteFiles()
{
    const TRemovalClaim claim(MsgFile);
    if (!MsgFile.isEmpty() && !claim.Granted()) return false;
    if (Aufgenommen && !WavFile.isEmpty()) QFile::remove(WavFile);
    if (HasMemo && !MemoFile.isEmpty()) QFile::remove(MemoFile);
    if (!MsgFile.isEmpty()) QFile::remove(MsgFile);
    return true;
}

QStringList TNachricht::ListGroups() const
{
    QStringList groups;
    ListSubdirectories(MessageDir, groups);
    return groups;
}

QStringList TNachricht::ListMessageFiles(const QString& group) const
{
    if (!TMSNGruppen::IsValidKeyName(group)) return {};
    // The names alone, "AB*.MSG" in any case: unlike ListFiles this needs no file times, so no look at
    // each file.
    return Directory::namesBetween(groupDir(group), u"AB", u".MSG");
}

int TNachricht::CountNew(const QString& group) const
{
    // A scratch record does the reading, so this one keeps everything it holds, saved or not.
    TNachricht probe(*this);
    const QStringList groups = IsBlank(group) ? ListGroups() : QStringList{group};
    int count = 0;
    QByteArray bytes;
    for (const QString& g : groups) {
        const QStringList names = ListMessageFiles(g);
        if (names.isEmpty()) continue;
        const RegularFile::Folder folder(groupDir(g));
        // Most messages have been heard: the flag alone rules them out, without reading their dates.
        // One that has it counts only when it reads as a whole, as Load would read it.
        for (const QString& name : names)
            if (folder.read(name, maxMessageFileSize, bytes) && StoreFiles::hasLine(bytes, newFlagWord) &&
                probe.readBytes(bytes) && probe.Neu)
                ++count;
    }
    return count;
}

void TNachricht::StartRecording()
{
    Neu = true;
    Aufgenommen = true;
    StartTime = Clock::Now();
}

void TNachricht::StopRecording()
{
    if (!Aufgenommen) {
        Dauer = QTime(0, 0);
        return;
    }
    // The length is a time of day: a clock set back gives 0, a day or more wraps round.
    const qint64 elapsed = qMax<qint64>(0, StartTime.msecsTo(Clock::Now()));
    Dauer = QTime::fromMSecsSinceStartOfDay(static_cast<int>(elapsed % msecsPerDay));
}

qint64 TNachricht::RecordingElapsed() const
{
    // 1/100000 day is 864 ms; halves round to even.
    return std::llrint(static_cast<double>(StartTime.msecsTo(Clock::Now())) / 864.0);
}

QString TNachricht::CallerText() const
{
    if (IsBlank(Anrufer)) return Nummer;
    return QStringLiteral("%1  (%2)").arg(Anrufer, Nummer);
}

QString TNachricht::LineText() const
{
    if (IsBlank(MSN)) return Leitung;
    return QStringLiteral("%1  (%2)").arg(Leitung, MSN);
}

bool TNachricht::CopyToDirectory(const QString& target, const QString& fileName)
{
    if (fileName.contains('/')) return false;
    if (IsBlank(target) || IsBlank(MsgFile)) return false;
    const QString previousMsg = MsgFile;
    const QString previousWav = WavFile;
    const QString previousMemo = MemoFile;
    const QDateTime previousTime = FileTime;
    MsgFile = AddBackslash(target) + (fileName.isEmpty() ? QFileInfo(previousMsg).fileName() : fileName);
    // The directory comes first, or a new group would receive the message without its companions.
    try {
        ForceDirectories(target);
    } catch (const std::exception&) {
    }
    if (Aufgenommen) StoreFiles::copyReplacing(previousWav, withExtension(MsgFile, wavExtension));
    if (HasMemo) StoreFiles::copyReplacing(previousMemo, withExtension(MsgFile, memoExtension));
    const bool written = Save();
    MsgFile = previousMsg;
    WavFile = previousWav;
    MemoFile = previousMemo;
    FileTime = previousTime;
    return written;
}

void TNachricht::AttachMemo()
{
    RemoveMemo();
    HasMemo = true;
    MemoFile = withExtension(MsgFile, memoExtension);
    Save();
}

void TNachricht::RemoveMemo()
{
    HasMemo = false;
    if (!IsBlank(MsgFile)) QFile::remove(withExtension(MsgFile, memoExtension));
    Save();
}
