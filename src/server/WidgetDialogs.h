#pragma once
// The questions and message boxes of the logic as Qt widgets, for the program with a display.
#include "platform/Dialogs.h"

class WidgetDialogs final : public Dialogs {
public:
    Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset) override;
    void info(const QString& text) override;
    Button error(const QString& text, const Buttons& buttons) override;
    std::optional<QString> chooseFile(const QString& caption, const QString& directory, const QString& filter) override;
    std::optional<QString> chooseSaveFile(const QString& caption, const QString& directory,
                                          const QString& filter) override;
    std::optional<QString> chooseFolder(const QString& caption, const QString& directory) override;
};

// Without a display nobody can answer: questions get their safe default and every text goes to the
// error log and the standard error output, so a headless start says what it would have asked and
// waits for no one.
class HeadlessDialogs final : public Dialogs {
public:
    Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset) override;
    void info(const QString& text) override;
    Button error(const QString& text, const Buttons& buttons) override;
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return {}; }
};
