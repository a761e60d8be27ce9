// The network output's settings in their dialog from bmps.dll (Output > Network (MQTT)):
// the broker, how records go to it, and a test of the connection with what the fields hold.
#pragma once
#include <windows.h>

void OpenNetworkDialog(HWND owner);
