// Any bytes as "Anrufer.Dat": the entries come out sorted and each line once, every well-formed
// entry is found by both lookups, and adding and deleting names keeps the order the search needs.
#include "store/CfgAnrufer.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
bool sortedAndUnique(const QStringList& entries)
{
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const int c = QString::compare(entries[i - 1], entries[i], Qt::CaseInsensitive);
        if (c > 0 || (c == 0 && !(entries[i - 1] < entries[i]))) return false;
    }
    return true;
}

void check(const TAnrufer& directory)
{
    if (!sortedAndUnique(directory.Entries())) std::abort();
    for (const QString& line : directory.Entries()) {
        if (line.count(TAnrufer::Separator) != 1) continue;
        const QString number = line.section(TAnrufer::Separator, 0, 0);
        const QString name = line.section(TAnrufer::Separator, 1);
        if (name.trimmed().isEmpty() || number.trimmed().isEmpty()) continue;
        if (directory.NameOf(number).isEmpty() || directory.FindName(number) != directory.NameOf(number))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir base;
    static TAnrufer directory(base.path());
    directory.readBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    check(directory);

    const QStringList entries = directory.Entries();
    for (qsizetype i = 0; i < entries.size() && i < 8; ++i) {
        const QString number = entries[i].section(TAnrufer::Separator, 0, 0);
        const QString name = entries[i].section(TAnrufer::Separator, -1);
        if (directory.Add(name + 'x', number + '1') && directory.NameOf(number + '1') != name + 'x') std::abort();
        directory.DeleteName(name);
    }
    check(directory);
    directory.Modified = false; // nothing of this reaches the file
    return 0;
}
