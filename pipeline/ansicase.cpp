#include "pipeline/ansicase.h"

namespace {

// Windows-1252's pairs: ASCII, 0xC0..0xDE with 0xE0..0xFE (except the multiplication
// and division signs) and four pairs in 0x8A..0x9F.
unsigned char Toggled(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return static_cast<unsigned char>(c + 0x20);
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return static_cast<unsigned char>(c - 0x20);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 0x10);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
  if (c == 0x9F) return 0xFF;
  if (c == 0xFF) return 0x9F;
  return c;
}

struct Table {
  unsigned char map[256];
  Table() {
    for (int c = 0; c < 256; ++c) map[c] = Toggled(static_cast<unsigned char>(c));
  }
};

}  // namespace

const unsigned char* AnsiToggleTable() {
  static const Table table;
  return table.map;
}
