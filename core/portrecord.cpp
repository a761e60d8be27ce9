/*
 * Copies text into fixed buffers and names slots for display; the name is formatted by hand into a
 * 10-byte label, which GetDeviceDisplayName then turns into a string.
 */
#include "core/portrecord.h"

#include <cstdio>
#include <cstring>

#include "core/text.h"

void CopyText(char* dest, size_t capacity, const char* src) {
  if (!dest || capacity == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, capacity - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

size_t FormatDeviceDisplayName(int slot, char (&label)[10]) {
  const bool com = slot <= kLastComSlot;
  // Slot 5 gives COM5; slot 260 is past kLastComSlot, so it gives KBD4.
  const int number = com ? slot : slot - kLastComSlot;
  char text[16];
  memcpy(text, com ? "COM" : "KBD", 3);
  size_t n = 3 + PutDecimal(text + 3, number);
  if (n > 9) n = 9;  // the label buffer has always been 10 bytes
  memcpy(label, text, n);
  label[n] = '\0';
  return n;
}

std::string GetDeviceDisplayName(int slot) {
  char label[10];
  const size_t n = FormatDeviceDisplayName(slot, label);
  return std::string(label, n);
}
