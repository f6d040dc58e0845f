#include "platform/Directory.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isAscii(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Eight bytes of a name from the offset on as one number that sorts as they do, zeros past its end.
// A name holds no zero byte, so a name sorts before the longer ones it begins.
std::uint64_t sortKey(std::string_view name, size_t offset)
{
    std::uint64_t key = 0;
    for (size_t i = offset; i < offset + 8; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

} // namespace

namespace Directory {

QList<Entry> entries(const QString& dir)
{
    // The names go into one buffer and are sorted as small records pointing into it. Message names
    // begin alike ("AB" and the date): their first 16 bytes, held as numbers, mostly decide.
    struct Raw {
        std::uint64_t key[2];
        size_t offset;
        size_t size;
        Entry::Kind kind;
    };
    std::string names;
    std::vector<Raw> raw;
    DIR* listing = ::opendir(QFile::encodeName(dir).constData());
    if (!listing) return {};
    bool ascii = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const Entry::Kind kind = entry->d_type == DT_REG                                    ? Entry::RegularFile
                                 : entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN ? Entry::Unknown
                                                                                          : Entry::Other;
        raw.push_back({{sortKey(name, 0), sortKey(name, 8)}, names.size(), name.size(), kind});
        names += name;
        ascii = ascii && isAscii(name);
    }
    ::closedir(listing);
    const auto nameOf = [&names](const Raw& r) { return std::string_view(names).substr(r.offset, r.size); };

    // ASCII names sort alike as bytes and as UTF-16 units, and bytes compare fastest; other names are
    // sorted once they are decoded.
    if (ascii) {
        std::sort(raw.begin(), raw.end(), [&](const Raw& a, const Raw& b) {
            if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
            if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
            constexpr size_t keyed = sizeof a.key; // equal keys: the names agree this far
            if (a.size <= keyed || b.size <= keyed) return a.size < b.size;
            return nameOf(a).substr(keyed) < nameOf(b).substr(keyed);
        });
    }
    QList<Entry> found;
    found.reserve(qsizetype(raw.size()));
    for (const Raw& entry : raw) {
        const std::string_view name = nameOf(entry);
        found.append({ascii ? QString::fromLatin1(name.data(), qsizetype(name.size()))
                            : QFile::decodeName(QByteArray(name.data(), qsizetype(name.size()))),
                      entry.kind});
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
