// Another process changing one value of a stored group by the store's own update, as a call does when
// the code is changed, the group (de)activated or a greeting recorded by telephone.
//   group_store_writer GROUP Deaktiviert|Code|Hauptansage VALUE [--hold]
// With --hold it takes the registry file's lock first, says "locked" on stdout, and makes its change
// only once another process waits for that lock (or after five seconds): a writer that read the file
// before it asked for the lock then holds a copy without this change.
#include "config/MSNGruppen.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Waiting for a lock file means reading who holds it; that read is the sign another writer waits.
void waitForAnotherLocker(const QString& lockFile)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    const bool watching = fd >= 0 && inotify_add_watch(fd, QFile::encodeName(lockFile).constData(), IN_OPEN) >= 0;
    std::printf("locked\n");
    std::fflush(stdout);
    pollfd p{fd, POLLIN, 0};
    if (watching) poll(&p, 1, 5000);
    if (fd >= 0) close(fd);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool hold = args.size() == 5 && args[4] == QLatin1String("--hold");
    if (args.size() != 4 && !hold) {
        std::fprintf(stderr, "usage: group_store_writer GROUP Deaktiviert|Code|Hauptansage VALUE [--hold]\n");
        return 2;
    }
    const QString &field = args[2], &value = args[3];
    std::function<void(TMSN&)> change;
    if (field == QLatin1String("Deaktiviert")) {
        change = [&](TMSN& g) { g.Deaktiviert = value == QLatin1String("1"); };
    } else if (field == QLatin1String("Code")) {
        change = [&](TMSN& g) { g.Code = value; };
    } else if (field == QLatin1String("Hauptansage")) {
        change = [&](TMSN& g) {
            g.Ansagetexte.removeIf([](const TAnsagetext& e) { return e.Name == QLatin1String("Hauptansage"); });
            g.Ansagetexte.append({QStringLiteral("Hauptansage"), value});
        };
    } else {
        return 2;
    }
    const RegistryFile file = RegistryFile::currentUser();
    if (!hold) return TMSNGruppen::UpdateGroup(file, args[1], change) ? 0 : 1;
    bool updated = false;
    const bool written = file.update([&](RegistryTree& tree) {
        waitForAnotherLocker(file.path() + QStringLiteral(".lock"));
        updated = TMSNGruppen::UpdateGroup(tree, args[1], change);
    });
    return written && updated ? 0 : 1;
}
