// The other program in the tests: holds a mailslot, receives copy-data, or knocks on a socket from
// outside (also as another user). Says "ready" on stdout once it listens.
#include "ipc/fxComm.h"
#include "ipc/mdMailSlot.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

bool address(const char* path, sockaddr_un& to)
{
    to = {};
    to.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof to.sun_path) return false;
    std::strcpy(to.sun_path, path);
    return true;
}

// Exit code 0 when the socket let us in, 3 when it refused.
int knock(const char* path, int type, const QByteArray& bytes)
{
    sockaddr_un to{};
    if (!address(path, to)) return 2;
    const int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) return 2;
    const auto* target = reinterpret_cast<const sockaddr*>(&to);
    const bool in = type == SOCK_DGRAM
                        ? sendto(fd, bytes.constData(), bytes.size(), 0, target, sizeof to) == bytes.size()
                        : ::connect(fd, target, sizeof to) == 0;
    close(fd);
    return in ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == QLatin1String("hold-slot")) {
        TmdSecureMail slot;
        slot.SetSlot(args.value(2));
        slot.SetActive(true);
        ready();
        return app.exec();
    }
    if (mode == QLatin1String("rx")) {
        // rx <title> <file> [reply-title]: writes each text as a line of '=' and UTF-8 hex before answering;
        // with a reply title, sends "reply:" + text there from inside the handler.
        TfxCommRX rx(args.value(2));
        TfxCommTX tx;
        const QString file = args.value(3);
        const QString replyTo = args.value(4);
        rx.OnCommReceived = [&](QObject*, const QString& text) {
            QFile out(file);
            if (!out.open(QIODevice::Append)) std::abort();
            out.write('=' + text.toUtf8().toHex() + '\n'); // '=' keeps an empty text a line
            out.close();
            if (!replyTo.isEmpty()) {
                tx.SetRxWindowName(replyTo);
                tx.Send(QStringLiteral("reply:") + text);
            }
        };
        if (!rx.Listening()) return 2;
        ready();
        return app.exec();
    }
    if (mode == QLatin1String("journal")) {
        // journal: holds the journal's mailslot and copy-data receiver and takes what arrives.
        TmdSecureMail slot;
        slot.SetSlot(QStringLiteral("Rufbuch"));
        slot.SetActive(true);
        TfxCommRX rx(QStringLiteral("Rufbuch"));
        rx.OnCommReceived = [](QObject*, const QString&) {};
        if (!rx.Listening()) return 2;
        ready();
        return app.exec();
    }
    if (mode == QLatin1String("probe")) return 0;
    if (mode == QLatin1String("knock-dgram")) return knock(argv[2], SOCK_DGRAM, QByteArray(argv[3]));
    if (mode == QLatin1String("knock-stream")) return knock(argv[2], SOCK_STREAM, {});
    if (mode == QLatin1String("send-mail"))
        return SendSecureMail(QStringLiteral("."), args.value(2), args.value(3)) ? 0 : 3;
    return 2;
}
