/*
 * Replaces the process-wide Dialogs instance with a queue of expected steps. Each expect call
 * appends a step, and meanwhile and mayBeLeftOut amend the step last appended. Every dialog call
 * goes through next, which logs it, skips leading optional steps that do not match, takes the
 * first remaining step and reports a mismatch as a test failure. The destructor puts the previous
 * instance back and fails once for each required step still queued.
 */
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// The names used in the log and in failure messages; "?" comes only for a value outside the enum.
const char* kindName(ScriptedDialogs::Kind kind)
{
    switch (kind) {
    case ScriptedDialogs::Kind::Ask: return "ask";
    case ScriptedDialogs::Kind::Input: return "input";
    case ScriptedDialogs::Kind::Info: return "info";
    case ScriptedDialogs::Kind::Error: return "error";
    case ScriptedDialogs::Kind::ChooseFile: return "chooseFile";
    case ScriptedDialogs::Kind::ChooseSaveFile: return "chooseSaveFile";
    case ScriptedDialogs::Kind::ChooseFolder: return "chooseFolder";
    }
    return "?";
}
} // namespace

// The previous instance is taken before setInstance replaces it, so that the destructor can put it
// back; nested scripts therefore unwind in reverse order.
ScriptedDialogs::ScriptedDialogs()
    : m_previous(&Dialogs::instance())
{
    Dialogs::setInstance(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    Dialogs::setInstance(m_previous);
    // Optional steps left over are not failures: their race went the other way.
    for (const Step& step : m_steps)
        if (!step.mayBeLeftOut)
            ADD_FAILURE() << "expected dialog never came: " << kindName(step.kind) << " "
                      << step.textContains.toStdString();
}

ScriptedDialogs& ScriptedDialogs::expectAsk(const QString& text, Button answer)
{
    m_steps.append({Kind::Ask, text, answer, std::nullopt});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectInput(const QString& prompt, std::optional<QString> answer)
{
    m_steps.append({Kind::Input, prompt, Button::None, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectInfo(const QString& text)
{
    m_steps.append({Kind::Info, text, Button::None, std::nullopt});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectError(const QString& text, Button answer)
{
    m_steps.append({Kind::Error, text, answer, std::nullopt});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectChooseFile(std::optional<QString> answer)
{
    m_steps.append({Kind::ChooseFile, QString(), Button::None, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectChooseSaveFile(std::optional<QString> answer)
{
    m_steps.append({Kind::ChooseSaveFile, QString(), Button::None, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectChooseFolder(std::optional<QString> answer)
{
    m_steps.append({Kind::ChooseFolder, QString(), Button::None, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::meanwhile(std::function<void()> action)
{
    // Called before any expect, the action is reported and dropped rather than attached to
    // nothing.
    if (m_steps.isEmpty()) ADD_FAILURE() << "meanwhile without a dialog to go with";
    else m_steps.last().meanwhile = std::move(action);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::mayBeLeftOut()
{
    if (m_steps.isEmpty()) ADD_FAILURE() << "mayBeLeftOut without a dialog to go with";
    else m_steps.last().mayBeLeftOut = true;
    return *this;
}

bool ScriptedDialogs::finished() const
{
    // True also for an empty script; any required step left makes it false.
    return std::all_of(m_steps.begin(), m_steps.end(), [](const Step& step) { return step.mayBeLeftOut; });
}

ScriptedDialogs::Step ScriptedDialogs::next(Kind kind, const QString& text)
{
    m_log.append(QString::fromLatin1(kindName(kind)) + ": " + text);
    // Only leading optional steps are skipped, and only while they do not match. Example: with
    // [Info "lost" optional, Error "lost"] queued, an error "lost line" drops the Info step and
    // takes the Error step. A required step that does not match stops the loop and is reported
    // below.
    while (!m_steps.isEmpty() && m_steps.first().mayBeLeftOut &&
           (m_steps.first().kind != kind || !text.contains(m_steps.first().textContains)))
        m_steps.removeFirst();
    if (m_steps.isEmpty()) {
        ADD_FAILURE() << "unexpected dialog: " << kindName(kind) << " " << text.toStdString();
        // A dialog beyond the script is answered as cancelled: Cancel, and no text.
        return {kind, QString(), Button::Cancel, std::nullopt};
    }
    Step step = m_steps.takeFirst();
    // The mismatched step is still consumed and its answer returned, so one wrong dialog does not
    // make every later dialog mismatch too.
    if (step.kind != kind || !text.contains(step.textContains)) {
        ADD_FAILURE() << "dialog out of script: got " << kindName(kind) << " \"" << text.toStdString()
                      << "\", expected " << kindName(step.kind) << " containing \""
                      << step.textContains.toStdString() << "\"";
    }
    // Runs before the call returns, as if done while the dialog is still open.
    if (step.meanwhile) step.meanwhile();
    return step;
}

Dialogs::Button ScriptedDialogs::ask(const QString& caption, const QString& text, const Buttons& buttons, Icon)
{
    // Caption and text are joined, so textContains may match either of them.
    Step step = next(Kind::Ask, caption + '\n' + text);
    // An answer the real dialog could not give would send the logic down a path it never sees, so
    // it is reported; the answer is still returned.
    if (!buttons.contains(step.button))
        ADD_FAILURE() << "scripted answer is not among the buttons offered for: " << text.toStdString();
    return step.button;
}

std::optional<QString> ScriptedDialogs::input(const QString& caption, const QString& prompt, const QString&)
{
    return next(Kind::Input, caption + '\n' + prompt).answer;
}

void ScriptedDialogs::info(const QString& text)
{
    next(Kind::Info, text);
}

Dialogs::Button ScriptedDialogs::error(const QString& text, const Buttons&)
{
    // Unlike ask, the offered buttons are not checked against the scripted answer.
    return next(Kind::Error, text).button;
}

std::optional<QString> ScriptedDialogs::chooseFile(const QString& caption, const QString&, const QString&)
{
    return next(Kind::ChooseFile, caption).answer;
}

std::optional<QString> ScriptedDialogs::chooseSaveFile(const QString& caption, const QString&, const QString&)
{
    return next(Kind::ChooseSaveFile, caption).answer;
}

std::optional<QString> ScriptedDialogs::chooseFolder(const QString& caption, const QString&)
{
    return next(Kind::ChooseFolder, caption).answer;
}
