// The program's icon, as the window manager and the task bar get it.
#pragma once

#include <QIcon>

// MAINICON in every size it is drawn at (16 to 256 pixels): the same pictures as the icon that
// the desktop entry names.
QIcon ApplicationIcon();
