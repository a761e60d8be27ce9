// Letters of the system's ANSI code page, as the toggle-case filter sees them. One file
// per platform: the Windows build asks the system (any code page), the native build
// knows Windows-1252, the Western code page.
#pragma once

// 256 entries: each byte's partner in the other case, or the byte itself when the code
// page has no such letter. Built once, at the first call.
const unsigned char* AnsiToggleTable();
