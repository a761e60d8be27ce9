// Folders, files and registry values the start-up needs, on Windows.
#pragma once
#include <string>

std::string CommonAppDataFolder();  // all-users application data, with a trailing backslash
std::string ProgramFolder();        // folder of the running .exe, with a trailing backslash
std::string SystemFolder();         // Windows system folder, with a trailing backslash
// "InstallPath" of HKLM\Software\Velmora\<key>, trimmed; the program folder when empty
// or missing; always with a trailing backslash.
std::string ReadInstallFolder(const char* key);
// The system's text for an error code, without its trailing line break; "" when none.
std::string SystemErrorText(unsigned long code);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// The Run value "Serimux" under HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
bool SetStartWithWindows(bool on);
