#pragma once

namespace Keyboard {

// One press and release of Scroll Lock, which switches the keyboard's Scroll Lock light. Through the
// XTest extension of the X display in $DISPLAY; without a display it does nothing. True if sent.
bool pressScrollLock();

} // namespace Keyboard
