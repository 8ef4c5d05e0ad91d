// The roles screen readers hear for the program's own widget classes: Qt takes a plain QWidget
// for an unnamed "filler", which tells a listener nothing.
#pragma once

// Installs, once per process, the accessibility factory that gives the main window the role of
// a frame, a picture control (TImage) that of an image, and the speed buttons a press that
// returns before the command runs.
void InstallAccessibleRoles();
