#pragma once
// The freedesktop trash, for files the user deletes: the user's own trash on the same file system, or
// the trash at the top of the file system the file lives on.
#include <QString>

namespace Trash {

// Moves the file there. False, leaving the file where it was, when no usable trash takes it; nothing
// is ever written beside the program's working directory instead.
bool moveToTrash(const QString& path);

} // namespace Trash
