// "RegServer"/"UnregServer" (machine) and the PerUser variants (current user).
#pragma once
#include <windows.h>

HRESULT RegisterServer(bool per_user);
HRESULT UnregisterServer(bool per_user);
