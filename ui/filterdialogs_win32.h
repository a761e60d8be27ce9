// The filter dialogs of the terminal menu: remove list, replace list, remove first/last
// n bytes, prefix and suffix. Each edits the program-wide filter set, which applies to
// the records of all ports; OK saves to velmora.db and puts the change in force for the
// next record, Cancel leaves everything as it was.
#pragma once
#include <windows.h>

#include "pipeline/filters.h"

void OpenTextFilterDialog(HWND owner, TextFilterKind kind);
void OpenRemoveFirstLastDialog(HWND owner);
// filtertype: kFilterPrefix or kFilterSuffix.
void OpenPrefixSuffixDialog(HWND owner, int filtertype);
