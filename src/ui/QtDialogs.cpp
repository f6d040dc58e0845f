/*
 * Implements the Dialogs interface with Qt's modal boxes. ask, info and error go through one
 * shared helper that builds a QMessageBox from our button set and maps the clicked standard button
 * back to ours. input and the file and folder choosers wrap Qt's static dialogs and turn a
 * cancelled dialog into an empty optional. Every dialog is parented to m_parent, which may be
 * null.
 */
#include "ui/QtDialogs.h"

#include "ui/FolderBrowser.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace {

// Our buttons beside Qt's standard ones, with the German captions the programs' texts use.
constexpr std::pair<Dialogs::Button, QMessageBox::StandardButton> buttonMap[] = {
    {Dialogs::Button::OK, QMessageBox::Ok},         {Dialogs::Button::Cancel, QMessageBox::Cancel},
    {Dialogs::Button::Yes, QMessageBox::Yes},       {Dialogs::Button::No, QMessageBox::No},
    {Dialogs::Button::Ignore, QMessageBox::Ignore}, {Dialogs::Button::All, QMessageBox::YesToAll},
    {Dialogs::Button::Abort, QMessageBox::Abort},   {Dialogs::Button::Retry, QMessageBox::Retry},
};

// Returns the caption for a button; the & marks the following letter as the keyboard shortcut, and
// None, which has no box button, gets an empty text.
const char* caption(Dialogs::Button button)
{
    switch (button) {
    case Dialogs::Button::OK: return "OK";
    case Dialogs::Button::Cancel: return "Abbrechen";
    case Dialogs::Button::Yes: return "&Ja";
    case Dialogs::Button::No: return "&Nein";
    case Dialogs::Button::Ignore: return "&Ignorieren";
    case Dialogs::Button::All: return "&Alle";
    case Dialogs::Button::Abort: return "Ab&bruch";
    case Dialogs::Button::Retry: return "&Wiederholen";
    case Dialogs::Button::None: break;
    }
    return "";
}

// Buttons are added in the map's order, not the order of buttons, each with its German caption
// replacing Qt's text. After exec, the clicked button is turned back into a standard button and
// then into ours. A box closed without a mapped button gives NoButton, which matches no entry, so
// the result is Cancel when Cancel was offered and None otherwise.
Dialogs::Button show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                     const Dialogs::Buttons& buttons)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    for (const auto& [ours, theirs] : buttonMap) {
        if (!buttons.contains(ours)) continue;
        box.addButton(theirs)->setText(QString::fromUtf8(caption(ours)));
    }
    box.exec();
    const auto pressed = box.standardButton(box.clickedButton());
    for (const auto& [ours, theirs] : buttonMap)
        if (theirs == pressed) return ours;
    return buttons.contains(Dialogs::Button::Cancel) ? Dialogs::Button::Cancel : Dialogs::Button::None;
}

QString applicationTitle()
{
    return QApplication::applicationDisplayName();
}

} // namespace

Dialogs::Button QtDialogs::ask(const QString& title, const QString& text, const Buttons& buttons, Icon icon)
{
    // Any other Icon value falls through to NoIcon.
    const QMessageBox::Icon boxIcon = icon == Icon::Error         ? QMessageBox::Critical
                                      : icon == Icon::Warning     ? QMessageBox::Warning
                                      : icon == Icon::Information ? QMessageBox::Information
                                      : icon == Icon::Question    ? QMessageBox::Question
                                                                  : QMessageBox::NoIcon;
    // An empty title is replaced by the application's display name, the same title that info and
    // error always use.
    return show(m_parent, boxIcon, title.isEmpty() ? applicationTitle() : title, text, buttons);
}

std::optional<QString> QtDialogs::input(const QString& title, const QString& prompt, const QString& preset)
{
    bool ok = false;
    // An accepted empty text is still returned as an empty string; only Cancel gives nullopt.
    const QString text = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return text;
}

void QtDialogs::info(const QString& text)
{
    show(m_parent, QMessageBox::Information, applicationTitle(), text, {Button::OK});
}

Dialogs::Button QtDialogs::error(const QString& text, const Buttons& buttons)
{
    return show(m_parent, QMessageBox::Critical, applicationTitle(), text, buttons);
}

std::optional<QString> QtDialogs::chooseFile(const QString& title, const QString& directory,
                                             const QString& filter) {
    const QString file = QFileDialog::getOpenFileName(m_parent, title, directory, filter);
    // Qt returns an empty path on cancel, so an empty result and a cancel cannot be told apart;
    // both become nullopt.
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> QtDialogs::chooseSaveFile(const QString& title, const QString& directory,
                                                 const QString& filter)
{
    const QString file = QFileDialog::getSaveFileName(m_parent, title, directory, filter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> QtDialogs::chooseFolder(const QString& title, const QString& directory)
{
    const QString folder = QFileDialog::getExistingDirectory(m_parent, title, directory);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

std::optional<QString> QtDialogs::browseFolder(const QString& title, const QString& directory,
                                               const std::function<bool(const QString&)>& acceptable)
{
    TFolderBrowser browser(title, directory, acceptable, m_parent);
    // Anything but Accepted, including a rejected or closed dialog, gives nullopt; the acceptable
    // test is handed to the browser unchanged.
    if (browser.exec() != QDialog::Accepted) return std::nullopt;
    return browser.SelectedFolder();
}
