// serimuxsrv: the out-of-process automation server. It holds the shared automation
// object; until that object exists the program only answers the registration switches.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
