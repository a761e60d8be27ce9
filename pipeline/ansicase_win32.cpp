#include <windows.h>

#include "pipeline/ansicase.h"

namespace {

// The system's classification of the active ANSI code page, asked once per byte: a
// record is filtered without any call into the system.
struct Table {
  unsigned char map[256];
  Table() {
    for (int c = 0; c < 256; ++c) {
      char ch = static_cast<char>(c);
      if (c != 0 && IsCharLowerA(ch))
        CharUpperBuffA(&ch, 1);
      else if (c != 0 && IsCharUpperA(ch))
        CharLowerBuffA(&ch, 1);
      map[c] = static_cast<unsigned char>(ch);
    }
  }
};

}  // namespace

const unsigned char* AnsiToggleTable() {
  static const Table table;
  return table.map;
}
