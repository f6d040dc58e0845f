#include "platform/Directory.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>

namespace Directory {

QStringList namesBetween(const QString& dir, QStringView prefix, QStringView suffix)
{
    QStringList names;
    DIR* listing = ::opendir(QFile::encodeName(dir).constData());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
        const QString name = QFile::decodeName(raw);
        if (name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix, Qt::CaseInsensitive) &&
            name.endsWith(suffix, Qt::CaseInsensitive))
            names.append(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Directory
