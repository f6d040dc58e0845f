#pragma once
// Starting the server with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Zerizevizudirazo.desktop, whose Exec= holds the program's full path.
// An installation may provide the entry for every user in $XDG_CONFIG_DIRS (/etc/xdg/autostart); as
// desktops do, the user's own entry of the same name takes its place, and one with Hidden=true
// switches it off.
#include <QString>

namespace Autostart {

QString entryPath();
// The program path the entry starts; empty when there is no entry or it starts nothing.
QString value();
bool write(const QString& programPath);
// Removes the user's entry; while an installation's entry would still start the server, leaves a
// hidden entry in its place instead.
bool remove();

} // namespace Autostart
