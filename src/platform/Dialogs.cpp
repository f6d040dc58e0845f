/*
 * Holds the process-wide Dialogs object that logic uses for questions, input and file choices.
 * instance returns the object setInstance installed last. While there is none, or after
 * setInstance(nullptr), it returns a built-in object that logs each request and gives a
 * non-committal answer. browseFolder adds a caller's test to chooseFolder.
 */
#include "platform/Dialogs.h"

#include <QDebug>

namespace {

// Used only until a program or test installs its own: answers everything as cancelled, so logic
// never waits on a user who cannot see the question.
class UnattendedDialogs final : public Dialogs {
public:
    Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon) override
    {
        qWarning().noquote() << "unanswered question:" << caption << text;
        // Prefers Cancel, then No, then the first button offered; with no buttons it answers None.
        if (buttons.contains(Button::Cancel)) return Button::Cancel;
        if (buttons.contains(Button::No)) return Button::No;
        return buttons.isEmpty() ? Button::None : buttons.first();
    }
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString&) override
    {
        qWarning().noquote() << "unanswered input:" << caption << prompt;
        return std::nullopt;
    }
    void info(const QString& text) override { qInfo().noquote() << text; }
    Button error(const QString& text, const Buttons& buttons) override
    {
        qWarning().noquote() << text;
        return buttons.isEmpty() ? Button::OK : buttons.first();
    }
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return {}; }
};

UnattendedDialogs unattended;
Dialogs* current = nullptr;

} // namespace

std::optional<QString> Dialogs::browseFolder(const QString& caption, const QString& directory,
                                             const std::function<bool(const QString&)>& acceptable)
{
    const auto folder = chooseFolder(caption, directory);
    // A folder the test rejects counts as a cancelled choice; without a test, any chosen folder is
    // accepted.
    if (folder && acceptable && !acceptable(*folder)) return std::nullopt;
    return folder;
}

Dialogs& Dialogs::instance()
{
    return current ? *current : unattended;
}

void Dialogs::setInstance(Dialogs* dialogs)
{
    // The caller keeps ownership, and the object must stay valid until it is replaced; nullptr
    // returns to the built-in object.
    current = dialogs;
}
