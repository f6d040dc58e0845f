// Another process changing the stored groups while a test's options dialog is open, by the steps a
// call takes when the code is changed, the group (de)activated or a greeting recorded by telephone:
// load the groups, change one value, save them.
//   group_store_writer GROUP Deaktiviert|Code|Hauptansage VALUE
#include "config/MSNGruppen.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: group_store_writer GROUP Deaktiviert|Code|Hauptansage VALUE\n");
        return 2;
    }
    const QString &field = args[2], &value = args[3];
    TMSNGruppen groups;
    groups.LoadGroups();
    TMSN* group = groups.group(args[1]);
    if (!group) return 1;
    if (field == QLatin1String("Deaktiviert")) {
        group->Deaktiviert = value == QLatin1String("1");
    } else if (field == QLatin1String("Code")) {
        group->Code = value;
    } else if (field == QLatin1String("Hauptansage")) {
        group->Ansagetexte.removeIf([](const TAnsagetext& e) { return e.Name == QLatin1String("Hauptansage"); });
        group->Ansagetexte.append({QStringLiteral("Hauptansage"), value});
    } else {
        return 2;
    }
    return groups.SaveGroups() ? 0 : 1;
}
