#pragma once
// Every question, message box and file chooser of the logic goes through here, so the same code runs
// in the programs (Qt widgets, src/ui) and in tests (a script of expected questions).
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Dialogs {
public:
    enum class Button { None, OK, Cancel, Yes, No, Ignore, All, Abort, Retry };
    enum class Icon { None, Information, Warning, Error, Question };
    using Buttons = QList<Button>;

    virtual ~Dialogs() = default;

    // A message box with the given buttons; the answer is the button pressed.
    virtual Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon) = 0;
    // An input box; nullopt when cancelled (callers that take the preset on cancel do so themselves).
    virtual std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset) = 0;
    virtual void info(const QString& text) = 0;
    virtual Button error(const QString& text, const Buttons& buttons) = 0;
    virtual std::optional<QString> chooseFile(const QString& caption, const QString& directory,
                                              const QString& filter) = 0;
    virtual std::optional<QString> chooseSaveFile(const QString& caption, const QString& directory,
                                                  const QString& filter) = 0;
    virtual std::optional<QString> chooseFolder(const QString& caption, const QString& directory) = 0;
    // A folder chooser that shows the folder selected and offers OK only on folders acceptable()
    // takes. Without a chooser of its own: chooseFolder, and a folder not acceptable counts as none.
    virtual std::optional<QString> browseFolder(const QString& caption, const QString& directory,
                                                const std::function<bool(const QString&)>& acceptable);

    // The program-wide instance. Without one set, questions are answered "cancel" and logged.
    static Dialogs& instance();
    static void setInstance(Dialogs* dialogs);
};
