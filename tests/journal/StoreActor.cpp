// Another program acting on the store with the store's own code, as the server or a second journal
// does while this journal has a question or the memo open. Arguments: an action and its operands.
//   heard <msg>                     clears Neu
//   name <msg> <name>               sets Anrufer
//   delete <msg>                    removes the message with its companions
//   addname <install> <name> <nr>   gives a number a name in the caller directory
//   addnames <install> <tag> <n>    gives the numbers <tag>0 .. <tag>n-1 the names "<tag> 0" ..., each
//                                   read and written on its own as a journal names one caller
#include "store/CfgAnrufer.h"
#include "store/abNachricht.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return 2;
    const QString& action = args[0];
    if (action == "addname" && args.size() == 4) {
        TAnrufer anrufer(args[1]);
        return anrufer.Add(args[2], args[3]) && anrufer.Save() ? 0 : 1;
    }
    if (action == "addnames" && args.size() == 4) {
        const int count = args[3].toInt();
        for (int i = 0; i < count; ++i) {
            TAnrufer anrufer(args[1]);
            const QString number = args[2] + QString::number(i);
            if (!anrufer.Add(args[2] + ' ' + QString::number(i), number) || !anrufer.Save()) return 1;
        }
        return 0;
    }
    TNachricht msg(QStringLiteral("/"));
    if (!msg.Load(args[1])) return 1;
    if (action == "heard") {
        msg.Neu = false;
    } else if (action == "name" && args.size() == 3) {
        msg.Anrufer = args[2];
    } else if (action == "delete") {
        msg.DeleteFiles();
        return 0;
    } else {
        return 2;
    }
    return msg.Save() ? 0 : 1;
}
