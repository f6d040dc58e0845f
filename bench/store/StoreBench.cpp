// CountNew over all groups and the journal's list-and-load of every message, beside the floor: the
// same files listed and read with plain POSIX calls, nothing parsed. 10,000 messages in 10 groups.
// Prints ours/floor at the end.
#include "platform/Clock.h"
#include "store/abNachricht.h"
#include "support/RatioReporter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Ten groups of a thousand give the 10,000 messages; the count checks and every items-processed
// figure use this product.
constexpr int groupCount = 10;
constexpr int messagesPerGroup = 1000;

// A temporary install folder filled with every message; it is removed with the object at program
// end. newMessages counts the messages saved with Neu set, the figure CountNew must return.
struct Store {
    QTemporaryDir dir;
    QString install;
    int newMessages = 0;

    Store()
    {
        // The trailing slash matters: the floor appends "Nachrichten/" straight to install.
        install = dir.path() + '/';
        const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
        for (int g = 0; g < groupCount; ++g) {
            const QString group = QStringLiteral("Gruppe %1").arg(g);
            for (int i = 0; i < messagesPerGroup; ++i) {
                TNachricht msg(install);
                // One hour between messages, groups offset by a minute: message 25 of group 3
                // lands at 8:00 + 25 h + 3 min, 9:03 on 2 January.
                msg.Datum = start.addSecs(i * 3600 + g * 60); // 24 a day
                msg.Dauer = QTime(0, 0, i % 60);
                // Two messages in three carry a caller name; those with i divisible by 3 have
                // none.
                msg.Anrufer = i % 3 ? QString::fromUtf8("Jürgen Müller") : QString();
                msg.Nummer = QStringLiteral("0711%1").arg(i);
                msg.Leitung = group;
                msg.MSN = QStringLiteral("47%1").arg(g);
                msg.Aufgenommen = i % 2;
                // Every fourth message is new (i = 0, 4, 8, …), 250 per group and 2,500 in all.
                msg.Neu = i % 4 == 0;
                newMessages += msg.Neu;
                // A failed save is only printed; the missing file then shows up as a failed check
                // in the benchmarks.
                if (!msg.SaveInGroup(group)) std::fprintf(stderr, "cannot write the store\n");
            }
        }
    }
};

Store& store()
{
    // Built on the first call, which main makes before any benchmark runs, so writing the store is
    // never timed.
    static Store s;
    return s;
}

void CountNew_Ours(benchmark::State& state)
{
    const TNachricht msg(store().install);
    for (auto _ : state) {
        const int count = msg.CountNew(QString());
        // Checked on every iteration, so a wrong result fails the run instead of timing it.
        if (count != store().newMessages) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(count);
    }
    // Items are messages, so the reported rate is messages per second over all groups.
    state.SetItemsProcessed(state.iterations() * groupCount * messagesPerGroup);
}

// What the journal does to fill its list: every group, every message file, loaded.
void ListAndLoad_Ours(benchmark::State& state)
{
    TNachricht msg(store().install);
    for (auto _ : state) {
        int loaded = 0;
        for (const QString& group : msg.ListGroups()) {
            const TMessageListing listing = msg.ListMessages(group);
            // LoadListed's result is summed as a count of messages loaded, reusing the group's
            // listing instead of listing again per name.
            for (const QString& name : listing.Names) loaded += msg.LoadListed(listing, name);
        }
        if (loaded != groupCount * messagesPerGroup) state.SkipWithError("not all loaded");
    }
    state.SetItemsProcessed(state.iterations() * groupCount * messagesPerGroup);
}

// The floor: list the group directories and open, read and close every file in them.
void OpenAndRead_Floor(benchmark::State& state)
{
    // The directory the store writes its groups into, as a std::string for the POSIX calls.
    const std::string root = (store().install + "Nachrichten/").toStdString();
    // One 4 KiB buffer reused for every file; the contents are only counted, never looked at.
    char buffer[4096];
    for (auto _ : state) {
        long bytes = 0;
        DIR* groups = opendir(root.c_str());
        while (dirent* g = readdir(groups)) {
            // Skips ".", ".." and any hidden entry.
            if (g->d_name[0] == '.') continue;
            const std::string groupDir = root + g->d_name + '/';
            DIR* files = opendir(groupDir.c_str());
            while (dirent* f = readdir(files)) {
                if (f->d_name[0] == '.') continue;
                const int fd = open((groupDir + f->d_name).c_str(), O_RDONLY);
                // Reads until end of file (0) or an error (negative).
                for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes += n;
                close(fd);
            }
            closedir(files);
        }
        closedir(groups);
        // Keeps the byte total alive so the reads cannot be dropped.
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * groupCount * messagesPerGroup);
}

BENCHMARK(CountNew_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAndLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAndRead_Floor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Clock::readTimeZoneOnce(); // as both programs start
    QCoreApplication app(argc, argv);
    // Five interleaved turns of 0.3 seconds each; the medians are what the ratios use.
    InitializeInTurns(argc, argv, 5, "0.3");
    // Writes the store before any timing starts.
    store();
    // With a common peer, CountNew_Ours and ListAndLoad_Ours are each printed as a multiple of
    // OpenAndRead_Floor.
    RatioReporter reporter("OpenAndRead_Floor");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
