#include "ui/transfer_win32.h"

#include <commdlg.h>

#include <string>

#include "store/configtransfer.h"

namespace {

// Two filters, each a pair of zero-terminated texts, and a zero after the last.
constexpr char kFilter[] = ".SMX Configuration(.db)\0*.db\0All Files(*.*)\0*.*\0";

OPENFILENAMEA FileDialog(HWND owner, char* name, DWORD size, const char* title) {
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = size;
  ofn.lpstrTitle = title;
  return ofn;
}

}  // namespace

void ExportSettingsDialog(HWND owner) {
  char name[MAX_PATH] = "";
  OPENFILENAMEA ofn = FileDialog(owner, name, sizeof name, "Export Current SMX Configuration...");
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetSaveFileNameA(&ofn)) return;
  ExportConfiguration(ExportFileName(name));
}

void ImportSettingsDialog(HWND owner) {
  char name[MAX_PATH] = "";
  OPENFILENAMEA ofn = FileDialog(owner, name, sizeof name, "Import SMX Configuration...");
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameA(&ofn)) return;
  ImportConfiguration(name);
}
