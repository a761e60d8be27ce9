// Slot numbering and the per-slot configuration record. Portable.
#pragma once
#include <cstddef>
#include <string>

constexpr int kFirstComSlot = 1;
constexpr int kLastComSlot = 256;
constexpr int kFirstKbdSlot = 257;
constexpr int kLastSlot = 354;
constexpr int kSlotCount = 356;  // 0..355; 0 and 355 are never a port

inline bool IsComSlot(int slot) { return slot >= kFirstComSlot && slot <= kLastComSlot; }
inline bool IsKbdSlot(int slot) { return slot >= kFirstKbdSlot && slot <= kLastSlot; }
inline bool IsValidSlot(int slot) { return slot >= kFirstComSlot && slot <= kLastSlot; }

// Configuration of one slot: the columns of SMX_COM_PORTS plus the log templates.
struct PortRecord {
  int inbuffer = 0;
  int outbuffer = 0;
  int baud = 9600;
  int databits = 8;
  int stopbits = 0;     // 0 one, 1 one and a half, 2 two
  int parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int flowcontrol = 0;  // 0..6
  int readtimeout = 500;
  char terminator[64] = "{13}{10}";
  int useoverlapped = 1;
  int setcts = 0;
  int setrts = 0;
  int inouteventsenabled = 0;
  int statuseventsenabled = 0;
  char preffix[256] = "";
  char suffix[256] = "";
  int enabled_mode_keyboard = 1;
  int enabled_mode_file = 0;
  int enabled_mode_odbc = 0;
  int enabled_mode_dde = 0;
  char logdirname[1024] = "";
  char logfilename[1024] = "";
  char raw_device_name[1024] = "";
  int idx = 0;
};

// Copies src into a fixed buffer, cutting it to fit; always NUL-terminates.
void CopyText(char* dest, size_t capacity, const char* src);
template <size_t N>
void CopyText(char (&dest)[N], const char* src) { CopyText(dest, N, src); }
template <size_t N>
void CopyText(char (&dest)[N], const std::string& src) { CopyText(dest, N, src.c_str()); }

// "COM%d" for COM slots, "KBD%d" (slot - 256) above; cut to 9 characters.
std::string GetDeviceDisplayName(int slot);
// The same label written into label (zero-terminated); returns its length. Formats
// by hand and allocates nothing: the filter chain names the slot in its lines.
size_t FormatDeviceDisplayName(int slot, char (&label)[10]);
