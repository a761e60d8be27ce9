#include "ui/transfer_win32.h"

#include <commdlg.h>

#include <string>

#include "core/messages.h"
#include "core/notify.h"
#include "store/configtransfer.h"
#include "ui/dialogs_win32.h"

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
  {
    const DialogOpenScope open;
    if (!GetSaveFileNameA(&ofn)) return;
  }
  const std::string dest = ExportFileName(name);
  // The dialog asked about the name as typed; with ".db" added it names another file,
  // which must not be replaced unasked.
  if (dest != name && GetFileAttributesA(dest.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::string text = dest + " already exists.\nDo you want to replace it?";
    if (ShowBox(kExportConfigurationCaption, text.c_str(),
                kBoxYesNo | kBoxIconWarning | kBoxDefButton2) != kIdYes) {
      StatusLog(("Configuration export cancelled: " + dest + " is kept as it was.").c_str());
      return;
    }
  }
  ExportConfiguration(dest);
}

void ImportSettingsDialog(HWND owner) {
  char name[MAX_PATH] = "";
  OPENFILENAMEA ofn = FileDialog(owner, name, sizeof name, "Import SMX Configuration...");
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  {
    const DialogOpenScope open;
    if (!GetOpenFileNameA(&ofn)) return;
  }
  ImportConfiguration(name);
}
