#pragma once
// The small text, file and directory routines both programs share.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// True if the path exists and is a directory.
bool DirectoryExists(const QString& path);
// Creates the directory with all missing parents. An empty path throws; a failure to create is not
// reported (callers check the directory afterwards).
void ForceDirectories(const QString& path);
// Returns after the given time without processing events.
void Delay(int milliseconds);
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }
// Removes the character blank (32) at both ends; tabs stay.
QString TrimBlanks(const QString& text);
bool IsBlank(const QString& text);
// The index-th (1..255) piece of the text at the delimiter text; empty when there are fewer pieces.
QString Token(const QString& text, const QString& delimiter, int index);
// Delimiters in the text, plus one unless the text ends in one; 0 for an empty text.
int TokenCount(const QString& text, QChar delimiter);
// Calling-number pattern match: "*" stands for any run of characters, everything else for itself
// (case respected). An empty pattern never matches.
bool WildcardMatch(const QString& pattern, const QString& text);
// Two characters, low byte first.
QByteArray WordToBytes(quint16 value);
// The first 2 or 4 bytes, low byte first; missing bytes count as 0.
quint16 BytesToWord(const QByteArray& bytes);
quint32 BytesToLongWord(const QByteArray& bytes);
// Switches the keyboard's Scroll Lock light (nothing without a display).
void ToggleScrollLock();
// The path with a trailing "/" (the platform's separator), unless empty or already there.
QString AddBackslash(const QString& path);

struct ListedFile {
    QString name; // without directory
    QDateTime time;
};
// Every entry matching the mask (a directory and a wildcard name, case-insensitive); true if any.
bool ListFiles(const QString& mask, QList<ListedFile>& list);
// The names of the subdirectories (without "." and ".."); true if the directory could be read.
bool ListSubdirectories(const QString& directory, QStringList& list);
// Day 1..7, Monday first; the platform's abbreviated day name.
QString ShortDayName(int day);
// Appends "date time text" as one line (regional formats); false on any failure.
bool AppendLog(const QString& file, const QString& text);
// False for a blank text or one containing \ / : * ? " < > |.
bool IsValidFileName(const QString& text);
// A decimal number with "." as separator, the whole text consumed.
std::optional<double> TryStrToFloat(const QString& text);
// Date and time, date alone or time alone, by which regional separators the text holds.
std::optional<QDateTime> TryStrToDateTime(const QString& text);
std::optional<QDateTime> TryStrToDateTime(QStringView text);

// One row of a list: its caption and its sub-item texts.
struct ListRow {
    QString caption;
    QStringList subItems;
};
// The journal list's ordering: dates, then numbers, then locale-aware text. Column -1 is the caption;
// absent rows compare equal; descending reverses.
int CompareListItems(const ListRow* a, const ListRow* b, int sortColumn, bool descending,
                     bool textOnly = false);
