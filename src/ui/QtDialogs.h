/*
 * Declares the Qt implementation of the Dialogs interface, which holds only the widget its boxes
 * are parented to.
 */
#pragma once
// The programs' answer to the logic's questions: Qt message boxes, input boxes and file choosers.
#include "platform/Dialogs.h"

class QWidget;

class QtDialogs final : public Dialogs {
public:
    // The parent is not owned and may be null, in which case the boxes open without a parent
    // window.
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    // Takes effect for every dialog opened afterwards, since each method reads m_parent when it is
    // called.
    void setParent(QWidget* parent) { m_parent = parent; }

    Button ask(const QString& caption, const QString& text, const Buttons& buttons, Icon icon) override;
    std::optional<QString> input(const QString& caption, const QString& prompt,
                                 const QString& preset) override;
    void info(const QString& text) override;
    Button error(const QString& text, const Buttons& buttons) override;
    std::optional<QString> chooseFile(const QString& caption, const QString& directory,
                                      const QString& filter) override;
    std::optional<QString> chooseSaveFile(const QString& caption, const QString& directory,
                                          const QString& filter) override;
    std::optional<QString> chooseFolder(const QString& caption, const QString& directory) override;
    std::optional<QString> browseFolder(const QString& caption, const QString& directory,
                                        const std::function<bool(const QString&)>& acceptable) override;

private:
    QWidget* m_parent;
};
