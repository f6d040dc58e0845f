/*
 * Checks that Keyboard::pressScrollLock toggles the Scroll Lock light on a virtual X server. It
 * returns false when DISPLAY is unset or names no running server.
 */
#include "platform/Keyboard.h"

#include "support/XServer.h"

#include <gtest/gtest.h>

TEST(Keyboard, ScrollLockPressTogglesTheLightOnX11)
{
    XServer x;
    ASSERT_TRUE(x.run("xset", {"q"})) << "Xvfb did not start";
    DisplayScope scope(x.display());
    EXPECT_FALSE(x.scrollLockLit());
    EXPECT_TRUE(Keyboard::pressScrollLock());
    EXPECT_TRUE(x.scrollLockLit());
    // Each press toggles the light, so a second press turns it off again.
    EXPECT_TRUE(Keyboard::pressScrollLock());
    EXPECT_FALSE(x.scrollLockLit());
}

TEST(Keyboard, WithoutADisplayNothingIsSent)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(Keyboard::pressScrollLock());
    qputenv("DISPLAY", ":4711"); // no server there
    EXPECT_FALSE(Keyboard::pressScrollLock());
    // DISPLAY is restored so that later tests see the environment as it was.
    if (saved.isEmpty()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", saved);
}
