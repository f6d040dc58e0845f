#pragma once
// Dialogs for tests: a script of the questions the logic is expected to ask, each with its answer.
// A question that is not next in the script fails the test. Installs itself while it lives.
#include "platform/Dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Ask, Input, Info, Error, ChooseFile, ChooseSaveFile, ChooseFolder };
    struct Step {
        Kind kind;
        QString textContains; // must occur in the caption, prompt or text; empty matches anything
        Button button = Button::None;
        std::optional<QString> answer; // input and choosers; nullopt = cancelled
        std::function<void()> meanwhile; // done while the dialog is open, before it is answered
        bool mayBeLeftOut = false;       // a race decides whether it comes at all
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override; // fails the test if steps were left over

    ScriptedDialogs& expectAsk(const QString& textContains, Button answer);
    ScriptedDialogs& expectInput(const QString& promptContains, std::optional<QString> answer);
    ScriptedDialogs& expectInfo(const QString& textContains);
    ScriptedDialogs& expectError(const QString& textContains, Button answer = Button::OK);
    ScriptedDialogs& expectChooseFile(std::optional<QString> answer);
    ScriptedDialogs& expectChooseSaveFile(std::optional<QString> answer);
    ScriptedDialogs& expectChooseFolder(std::optional<QString> answer);
    // What another actor does while the dialog last expected is open.
    ScriptedDialogs& meanwhile(std::function<void()> action);
    // The dialog last expected may not come (two threads race to report the same loss); the script
    // goes on with the next one when another dialog comes in its place.
    ScriptedDialogs& mayBeLeftOut();

    // Everything asked, in order, as "kind: text" lines.
    const QStringList& log() const { return m_log; }
    bool finished() const;

    Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset) override;
    void info(const QString& text) override;
    Button error(const QString& text, const Buttons& buttons) override;
    std::optional<QString> chooseFile(const QString& caption, const QString& directory, const QString& filter) override;
    std::optional<QString> chooseSaveFile(const QString& caption, const QString& directory,
                                          const QString& filter) override;
    std::optional<QString> chooseFolder(const QString& caption, const QString& directory) override;

private:
    Step next(Kind kind, const QString& text);
    QList<Step> m_steps;
    QStringList m_log;
    Dialogs* m_previous = nullptr;
};
