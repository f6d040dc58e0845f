#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString QtTranslationFile(const QLocale& locale)
{
    // "qtbase" holds the texts of the widgets and standard dialogs. The C locale names no language:
    // it gets German with the rest of the programs.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator probe;
    if (locale.language() != QLocale::C &&
        probe.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir))
        return probe.filePath();
    if (probe.load(QStringLiteral("qtbase_de"), dir)) return probe.filePath();
    return {};
}

QString InstallQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    const QString file = QtTranslationFile(locale);
    auto* translator = new QTranslator(&app);
    if (file.isEmpty() || !translator->load(file) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return {};
    }
    return file;
}
