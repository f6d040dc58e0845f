/*
 * Two implementations of the Dialogs interface chosen at start-up. WidgetDialogs shows modal Qt
 * message, input and file dialogs and maps its button enum to QMessageBox's and back.
 * HeadlessDialogs writes every question or notice as one line to the error log and standard error,
 * then returns the most cautious answer offered, an empty input or no file, so nothing waits for a
 * person.
 */
#include "server/WidgetDialogs.h"

#include "config/ABConsts.h"
#include "config/Tools.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <cstdio>

namespace {

// Each Dialogs button has one QMessageBox counterpart; All becomes YesToAll, and None has none.
QMessageBox::StandardButton standard(Dialogs::Button button)
{
    switch (button) {
    case Dialogs::Button::OK: return QMessageBox::Ok;
    case Dialogs::Button::Cancel: return QMessageBox::Cancel;
    case Dialogs::Button::Yes: return QMessageBox::Yes;
    case Dialogs::Button::No: return QMessageBox::No;
    case Dialogs::Button::Ignore: return QMessageBox::Ignore;
    case Dialogs::Button::All: return QMessageBox::YesToAll;
    case Dialogs::Button::Abort: return QMessageBox::Abort;
    case Dialogs::Button::Retry: return QMessageBox::Retry;
    case Dialogs::Button::None: break;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon standard(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Information: return QMessageBox::Information;
    case Dialogs::Icon::Warning: return QMessageBox::Warning;
    case Dialogs::Icon::Error: return QMessageBox::Critical;
    case Dialogs::Icon::Question: return QMessageBox::Question;
    case Dialogs::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The pressed standard button is mapped back by searching the shown list, so the caller always
// gets one of the buttons it offered.
Dialogs::Button showBox(const QString& caption, const QString& text, const Dialogs::Buttons& buttons,
                        Dialogs::Icon icon)
{
    QMessageBox box(standard(icon), caption, text);
    // An empty button list still shows a single OK, so the box can always be closed.
    const Dialogs::Buttons shown = buttons.isEmpty() ? Dialogs::Buttons{Dialogs::Button::OK} : buttons;
    for (const Dialogs::Button button : shown) box.addButton(standard(button));
    const auto pressed = QMessageBox::StandardButton(box.exec());
    for (const Dialogs::Button button : shown)
        if (standard(button) == pressed) return button;
    // When no offered button matches the result, Cancel is returned if offered, otherwise the
    // first shown button.
    return shown.contains(Dialogs::Button::Cancel) ? Dialogs::Button::Cancel : shown.first();
}

// Into the error log, where the owner of a machine without a display looks, and to standard error
// (the service's journal).
void printLine(const QString& kind, const QString& text)
{
    // Line breaks become blanks so each message stays one line in the log.
    const QString line = kind + QStringLiteral(": ") + QString(text).replace('\n', ' ');
    AppendLog(ABConsts::ErrorLog(), line);
    std::fprintf(stderr, "Rufwart: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Prefers Cancel, then No, then OK: {Yes, No} gives No, {Yes, Retry} gives Yes as the first, and
// an empty list gives OK.
Dialogs::Button safeDefault(const Dialogs::Buttons& buttons)
{
    for (const Dialogs::Button b : {Dialogs::Button::Cancel, Dialogs::Button::No, Dialogs::Button::OK})
        if (buttons.contains(b)) return b;
    return buttons.isEmpty() ? Dialogs::Button::OK : buttons.first();
}

} // namespace

Dialogs::Button WidgetDialogs::ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon)
{
    return showBox(caption, text, buttons, icon);
}

std::optional<QString> WidgetDialogs::input(const QString& caption, const QString& prompt, const QString& preset)
{
    bool ok = false;
    // ok is false when the dialog is cancelled; an accepted empty text comes back as an empty
    // string, not nullopt.
    const QString text = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return text;
}

void WidgetDialogs::info(const QString& text)
{
    showBox(QApplication::applicationName(), text, {Button::OK}, Icon::Information);
}

Dialogs::Button WidgetDialogs::error(const QString& text, const Buttons& buttons)
{
    return showBox(QApplication::applicationName(), text, buttons, Icon::Error);
}

std::optional<QString> WidgetDialogs::chooseFile(const QString& caption, const QString& directory,
                                                 const QString& filter)
{
    // The file dialog returns an empty name on cancel, which becomes nullopt.
    const QString file = QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> WidgetDialogs::chooseSaveFile(const QString& caption, const QString& directory,
                                                     const QString& filter)
{
    const QString file = QFileDialog::getSaveFileName(nullptr, caption, directory, filter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> WidgetDialogs::chooseFolder(const QString& caption, const QString& directory)
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, caption, directory);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

Dialogs::Button HeadlessDialogs::ask(const QString& caption, const QString& text, const Buttons& buttons, Icon)
{
    // The question's caption and text are logged so the owner can see what went unanswered.
    printLine(QStringLiteral("Frage ohne Anzeige, nicht beantwortet"), caption + QStringLiteral(": ") + text);
    return safeDefault(buttons);
}

// Input always counts as cancelled without a display.
std::optional<QString> HeadlessDialogs::input(const QString& caption, const QString& prompt, const QString&)
{
    printLine(QStringLiteral("Eingabe ohne Anzeige, abgebrochen"), caption + QStringLiteral(": ") + prompt);
    return std::nullopt;
}

void HeadlessDialogs::info(const QString& text)
{
    printLine(QStringLiteral("Hinweis"), text);
}

Dialogs::Button HeadlessDialogs::error(const QString& text, const Buttons& buttons)
{
    // Errors are logged like questions and answered with the same safe default.
    printLine(QStringLiteral("Fehler"), text);
    return safeDefault(buttons);
}
