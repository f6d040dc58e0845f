#pragma once
// Qt's own texts (the standard buttons, file, print, colour and font dialogs) in the user's language.
// Our own texts are German in every locale, so where Qt has no translation for the user's language
// (the C locale among them) its texts are German too rather than English beside German.
#include <QLocale>
#include <QString>

class QCoreApplication;

// The translation file of Qt's texts for locale, German where locale has none; empty when neither is
// installed (Qt's English texts stay then).
QString QtTranslationFile(const QLocale& locale);
// Installs that translation into app; returns the file loaded.
QString InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
