// Opening and closing the service of a slot. Declared portably so that the user
// interface, DDE and command code can call them; defined in serial/port_win32.cpp.
#pragma once

// Checks the slot, starts its reader and waits until the open attempt has finished.
// True when the port is open. Slots outside 1..354 are refused with a message box.
bool PortOpen(int slot);
// Stops the slot's reader and writer and closes the port.
void PortClose(int slot);
// Opens every COM slot marked reopen_at_start; one failure does not stop the rest.
void ReopenRememberedPorts();
