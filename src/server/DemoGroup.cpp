// rufwart-group: creates the first MSN group of an installation without a person at the screen, by the
// same steps as the server's first start, with the answers given on the command line, and adjusts the
// few values a demonstration or a scripted installation needs.
//   rufwart-group INSTALLDIR NAME MSN [AnnahmeSek] [Code]
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {

// Answers the two questions of the default group from the command line.
class Answers final : public Dialogs {
public:
    Answers(QString name, QString msn) : m_name(std::move(name)), m_msn(std::move(msn)) {}
    Button ask(const QString&, const QString&, const Buttons&, Icon) override { return Button::Cancel; }
    std::optional<QString> input(const QString&, const QString& prompt, const QString&) override
    {
        if (prompt.contains(QStringLiteral("MSN"))) return m_msn;
        if (m_nameGiven) return std::nullopt; // the name was refused: give up rather than loop
        m_nameGiven = true;
        return m_name;
    }
    void info(const QString&) override {}
    Button error(const QString& text, const Buttons&) override
    {
        std::fprintf(stderr, "rufwart-group: %s\n", qPrintable(text));
        return Button::Cancel;
    }
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return {}; }

private:
    QString m_name, m_msn;
    bool m_nameGiven = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: rufwart-group INSTALLDIR NAME MSN [AnnahmeSek] [Code]\n");
        return 2;
    }
    ABConsts::setProgramPath(QDir(args[1]).absoluteFilePath(ABConsts::ServerProgramFile));
    Answers answers(args[2], args[3]);
    Dialogs::setInstance(&answers);

    TMSNGruppen groups;
    groups.LoadGroups();
    if (groups.group(args[2])) {
        std::printf("MSN-Gruppe \"%s\" besteht bereits\n", qPrintable(args[2]));
        return 0;
    }
    TMSN* group = groups.CreateDefaultGroup();
    if (!group) return 1;
    bool ok = true;
    if (args.size() > 4) group->AnnahmeSek = group->AnnahmeMsgExistSek = args[4].toInt(&ok);
    if (!ok || group->AnnahmeSek < 0) {
        std::fprintf(stderr, "rufwart-group: AnnahmeSek \"%s\" ist keine Zahl\n", qPrintable(args[4]));
        return 2;
    }
    if (args.size() > 5) group->Code = args[5];
    group->Enabled = true;       // remote inquiry
    group->KlingelnAktiv = false; // no sound card needed
    group->Mithoeren = false;
    group->Restore = false;       // nobody to bring the journal to the front for
    // Added to the groups as stored by then, so another program's change since the load stays.
    if (!TMSNGruppen::AddGroup(*group)) return 1;
    std::printf("MSN-Gruppe \"%s\" für MSN %s angelegt (Annahme nach %d s, Fernabfrage %s)\n", qPrintable(group->Name),
                qPrintable(args[3]), group->AnnahmeSek, qPrintable(group->Code));
    return 0;
}
