/*
 * Handles the programs' command line in two steps: handleEarly sets the name and version, parses a
 * copy of the arguments in a temporary core application, and answers --help or --version with exit
 * code 0. rejectRest runs after the real application object has taken its own options.
 */
#include "config/ProgramOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace ProgramOptions {

QString version()
{
    return QStringLiteral(RUF_VERSION);
}

std::optional<int> handleEarly(int argc, char** argv, const QString& name, const QString& description)
{
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version());
    // The parser's help names the program from a core application; the program makes its own later.
    int count = argc;
    // The count is copied because the core application takes argc by reference; the probe ends
    // when this function returns.
    const QCoreApplication probe(count, argv);
    const QStringList arguments = QCoreApplication::arguments();

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.parse(arguments); // unknown options are the application object's to judge
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(name), qPrintable(version()));
        return 0;
    }
    return std::nullopt;
}

std::optional<int> rejectRest(const QStringList& arguments)
{
    // The first entry is the program itself, so only what follows it counts as left over.
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty()) return std::nullopt;
    std::fprintf(stderr, "%s: unbekanntes Argument \"%s\" (--help zeigt die Optionen)\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(rest.first()));
    // Only the first leftover argument is named; 2 sets a bad command line apart from the 0 of
    // --help and --version.
    return 2;
}

} // namespace ProgramOptions
