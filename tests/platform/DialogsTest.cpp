/*
 * Tests for `ScriptedDialogs`, which stands in as `Dialogs::instance()` while it exists and
 * answers the expected dialogs in the order they were scripted. Each expectation names a piece of
 * text that the dialog must contain. A dialog with no script, or one that does not match the next
 * entry, fails the test, as does a scripted dialog that never came.
 */
#include "support/ScriptedDialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(ScriptedDialogs, AnswersInOrderAndStandsInForTheProgramWide)
{
    ScriptedDialogs script;
    // "Name" matches the message "Name der Gruppe" and "verwerfen" matches the question. A
    // `std::nullopt` answer stands for a cancelled input.
    script.expectInput("Name", QString("Büro")).expectAsk("verwerfen", Dialogs::Button::Yes).expectInput("Code", std::nullopt);
    EXPECT_EQ(&Dialogs::instance(), &script);
    EXPECT_EQ(Dialogs::instance().input("Gruppe", "Name der Gruppe", ""), QString("Büro"));
    EXPECT_EQ(Dialogs::instance().ask("", "Änderungen wirklich verwerfen?", {Dialogs::Button::Yes, Dialogs::Button::No},
                                      Dialogs::Icon::Question),
              Dialogs::Button::Yes);
    EXPECT_EQ(Dialogs::instance().input("", "Code", "1"), std::nullopt);
    EXPECT_TRUE(script.finished());
}

TEST(ScriptedDialogs, QuestionsOutOfScriptFailTheTest)
{
    // `EXPECT_NONFATAL_FAILURE` cannot use local variables from outside its block. Each script is
    // therefore built inside the block, and its destructor also runs there, which the "never came"
    // check relies on.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs script;
            Dialogs::instance().info("nicht erwartet");
        },
        "unexpected dialog");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs script;
            script.expectAsk("A", Dialogs::Button::Yes);
            Dialogs::instance().ask("", "B", {Dialogs::Button::Yes}, Dialogs::Icon::None);
        },
        "out of script");
    EXPECT_NONFATAL_FAILURE({ ScriptedDialogs script; script.expectInfo("nie"); }, "never came");
}
