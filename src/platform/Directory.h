#pragma once
// Listing a directory by name alone, as the stores do for thousands of message files: no look at each
// entry, no pattern matcher.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Directory {

// The names of every entry but "." and ".." (files, directories, links, pipes alike) that begin with
// the prefix and end with the suffix, both without regard to case, sorted by name as QDir::Name
// sorts. Empty when the directory cannot be read.
QStringList namesBetween(const QString& dir, QStringView prefix, QStringView suffix);

} // namespace Directory
