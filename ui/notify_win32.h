#pragma once
#include "core/notify.h"

// Shows notifications on the desktop: boxes, tray balloons and the terminal's status log.
NotifySink& DesktopNotifySink();
