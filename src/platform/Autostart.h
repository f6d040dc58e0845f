#pragma once
// Starting the server with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Zerizevizudirazo.desktop, whose Exec= holds the program's full path.
#include <QString>

namespace Autostart {

QString entryPath();
// The program path the entry starts; empty when there is no entry or it starts nothing.
QString value();
bool write(const QString& programPath);
bool remove();

} // namespace Autostart
