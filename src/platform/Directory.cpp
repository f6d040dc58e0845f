#include "platform/Directory.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isAscii(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

namespace Directory {

QList<Entry> entries(const QString& dir)
{
    struct Raw {
        std::string name;
        Entry::Kind kind;
    };
    std::vector<Raw> raw;
    DIR* listing = ::opendir(QFile::encodeName(dir).constData());
    if (!listing) return {};
    bool ascii = true;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        const Entry::Kind kind = entry->d_type == DT_REG                                    ? Entry::RegularFile
                                 : entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN ? Entry::Unknown
                                                                                          : Entry::Other;
        raw.push_back({name, kind});
        ascii = ascii && isAscii(raw.back().name);
    }
    ::closedir(listing);

    // ASCII names sort alike as bytes and as UTF-16 units, and bytes compare fastest; other names are
    // sorted once they are decoded.
    if (ascii) std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) { return a.name < b.name; });
    QList<Entry> found;
    found.reserve(qsizetype(raw.size()));
    for (const Raw& entry : raw) {
        const QString name = ascii ? QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size()))
                                   : QFile::decodeName(entry.name.c_str());
        found.append({name, entry.kind});
    }
    if (!ascii) {
        std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
            const auto units = [](const QString& s) {
                return std::u16string_view(QStringView(s).utf16(), size_t(s.size()));
            };
            return units(a.name) < units(b.name);
        });
    }
    return found;
}

bool isNameBetween(QStringView name, QStringView prefix, QStringView suffix)
{
    return name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix, Qt::CaseInsensitive) &&
           name.endsWith(suffix, Qt::CaseInsensitive);
}

QStringList namesBetween(const QString& dir, QStringView prefix, QStringView suffix)
{
    QStringList names;
    for (Entry& entry : entries(dir))
        if (isNameBetween(entry.name, prefix, suffix)) names.append(std::move(entry.name));
    return names;
}

} // namespace Directory
