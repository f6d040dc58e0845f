// The server's side of the exchange as a program of its own: sends one notice to the journals and
// ends. Arguments: command, group.
#include "ipc/Exchange.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    TRufwartExchange exchange;
    exchange.Notify(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]), Exchange::JournalsOnly);
    return 0;
}
