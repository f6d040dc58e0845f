// The journal listing 10,000 messages in 10 groups: its reload with the paint of the window after it,
// beside the message store loading the same messages alone (list the groups and files, load each).
// The journal should stay within one and a half times the store's time. Prints ours/peer at the end.
#include "config/ABConsts.h"
#include "journal/jrnmain.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "store/abNachricht.h"
#include "support/RatioReporter.h"
#include "ui/SortListView.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr int groupCount = 10;
constexpr int perGroup = 1000;
constexpr int total = groupCount * perGroup;

struct Installation {
    QTemporaryDir dir;
    QString path;

    Installation()
    {
        path = dir.path() + QStringLiteral("/install/");
        QDir().mkpath(path);
        QFile(path + ABConsts::ServerProgramFile).open(QIODevice::WriteOnly);
        const QDateTime first(QDate(2026, 1, 1), QTime(7, 30));
        for (int g = 0; g < groupCount; ++g) {
            const QString line = QStringLiteral("Leitung %1").arg(g);
            for (int i = 0; i < perGroup; ++i) {
                TNachricht msg(path);
                msg.Datum = first.addSecs(qint64(i) * 1800 + g);
                msg.Dauer = QTime(0, i % 3, i % 60);
                msg.Anrufer = i % 4 ? QStringLiteral("Anrufer %1").arg(i % 97) : QString();
                msg.Nummer = QStringLiteral("0301%1").arg(i, 5, 10, QLatin1Char('0'));
                msg.Leitung = line;
                msg.MSN = QStringLiteral("55%1").arg(g);
                msg.Aufgenommen = i % 3 != 0;
                msg.Neu = i % 5 == 0;
                msg.Abgelehnt = i % 3 == 0 && i % 2 == 0;
                if (!msg.SaveInGroup(line)) std::fprintf(stderr, "cannot write the store\n");
            }
        }
    }
};

Installation& installation()
{
    static Installation store;
    return store;
}

// The peer: the store alone, as the journal loads it.
void ListTenThousand_Store(benchmark::State& state)
{
    TNachricht msg(installation().path);
    for (auto _ : state) {
        int loaded = 0;
        for (const QString& group : msg.ListGroups()) {
            const TMessageListing listing = msg.ListMessages(group);
            for (const QString& name : listing.Names) loaded += msg.LoadListed(listing, name);
        }
        if (loaded != total) state.SkipWithError("not all loaded");
    }
    state.SetItemsProcessed(state.iterations() * total);
}

// Counts the paint events of the list's rows.
class PaintCounter : public QObject {
public:
    int painted = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++painted;
        return false;
    }
};

// Ours: the journal's reload over all groups, then its window painted with the list as the event
// loop paints it on the screen, once.
void ListTenThousand_Ours(benchmark::State& state)
{
    auto journal = std::make_unique<TfrmJournal>(installation().path + ABConsts::JournalProgramFile,
                                                 Dialogs::instance());
    journal->resize(900, 500);
    journal->show();
    PaintCounter counter;
    journal->lvJournal->viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const int before = counter.painted;
        journal->Reload();
        QCoreApplication::processEvents();
        if (counter.painted == before) state.SkipWithError("the list was not painted");
        if (journal->list.count() != total) state.SkipWithError("not all listed");
    }
    state.SetItemsProcessed(state.iterations() * total);
    journal->close();
}

BENCHMARK(ListTenThousand_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(ListTenThousand_Ours)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The journal keeps its layout in the registry and its sockets in the runtime directory: both
    // go to a directory of this run.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.path() + '/' + name;
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    Clock::readTimeZoneOnce(); // as both programs start
    QApplication app(argc, argv);
    InitializeInTurns(argc, argv, 9, "0.5");
    installation();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
