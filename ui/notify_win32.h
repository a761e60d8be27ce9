#pragma once
// Shows notifications on the desktop: boxes, tray balloons and the terminal's status log.
void InstallDesktopNotifySink();
