#pragma once
// Listing a directory by name alone, as the stores do for thousands of message files: no look at each
// entry, no pattern matcher.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Directory {

struct Entry {
    QString name;
    // What the listing itself tells; a link, or an entry of a file system that does not say, needs a
    // look of its own to know whether it leads to a regular file.
    enum Kind { RegularFile, Other, Unknown } kind;
};

// Every entry but "." and "..", sorted by name as QDir::Name sorts (by UTF-16 code unit, case
// counting). Empty when the directory cannot be read.
QList<Entry> entries(const QString& dir);

// The names of every entry but "." and ".." (files, directories, links, pipes alike) that begin with
// the prefix and end with the suffix, both without regard to case, sorted by name as QDir::Name
// sorts. Empty when the directory cannot be read.
QStringList namesBetween(const QString& dir, QStringView prefix, QStringView suffix);

// Whether the name begins with the prefix and ends with the suffix, without regard to case.
bool isNameBetween(QStringView name, QStringView prefix, QStringView suffix);

} // namespace Directory
