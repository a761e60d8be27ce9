/*
 * Runs a DDEML server and a DDE client mode for the serial ports. Topics and items sit in singly
 * linked lists whose nodes come from deques, and new nodes are always put at the head of their
 * list. DdeCallback dispatches each transaction by topic and item handle to the item's handler, or
 * else to the topic's handler. DdeServerStart must run first: it records the server thread,
 * creates the message-only link window that other threads post slot topics to, and builds the
 * System, DRIVER and slot topics. Records reach clients either through DdePostAdvise on the slot's
 * items or, in client mode, as an execute command sent to a configured application.
 */
#include "outputs/dde_win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/pump_win32.h"
#include "errors/errorlist.h"
#include "pipeline/placeholders.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "serial/writer.h"
#include "store/settings.h"

// The portable constants must equal the DDEML error codes; a mismatch stops the build instead of
// mistranslating errors at run time.
static_assert(DMLERR_BUSY == kDmlErrBusy && DMLERR_UNFOUND_QUEUE_ID == kDmlErrUnfoundQueueId &&
                  DMLERR_INVALIDPARAMETER == kDmlErrInvalidParameter &&
                  DMLERR_SYS_ERROR == kDmlErrSysError,
              "DDEML error codes");
// line_function passes its integer straight to EscapeCommFunction, so the portable line codes must
// equal the Win32 ones.
static_assert(SETXOFF == kLineSetXoff && CLRDTR == kLineClrDtr && SETBREAK == kLineSetBreak &&
                  CLRBREAK == kLineClrBreak,
              "EscapeCommFunction codes");

namespace {

// A zero-terminated format list, as ServesFormat expects; it is static, so items can keep the
// pointer.
constexpr WORD kTextOnly[] = {CF_TEXT, 0};
constexpr UINT kMsgAddSlotTopic = WM_APP + 1;
// One cap shared by topic, item and conversation nodes. Once g_nodes reaches it, adds return
// nullptr and new conversations go untracked.
constexpr size_t kNodePool = 4096;

// A node in the list of open conversations. Nodes released on disconnect move to
// g_free_conversations and are reused before the pool grows.
struct DdeConversation {
  DdeConversation* next = nullptr;
  HCONV conversation = nullptr;
  HSZ topic = nullptr;
};

// Nodes live until the program ends: handlers may still hold pointers to them.
std::deque<DdeTopic> g_topic_pool;
// Deques keep their elements in place when emplace_back adds to the end, so the raw next pointers
// in the lists stay valid.
std::deque<DdeItem> g_item_pool;
std::deque<DdeConversation> g_conversation_pool;
// Counts nodes from all three pools. It never goes down, because nodes are recycled or kept, not
// freed.
size_t g_nodes = 0;

// Zero means DdeInitialize has not run, or it failed. The helpers below then return empty results
// instead of calling DDEML.
DWORD g_instance = 0;
// The thread that called DdeServerStart; DdeAddSlotTopic compares against it to decide whether to
// post the work.
DWORD g_thread = 0;
HSZ g_service = nullptr;
DdeTopic* g_topics = nullptr;
DdeConversation* g_conversations = nullptr;
DdeConversation* g_free_conversations = nullptr;
DdeTopic* g_driver = nullptr;
DdeItem* g_list_item = nullptr;
bool g_started = false;
HWND g_link_window = nullptr;

bool PoolHasRoom() { return g_nodes < kNodePool; }

HSZ CreateStringHandle(const char* text) {
  return g_instance ? DdeCreateStringHandleA(g_instance, text, CP_WINANSI) : nullptr;
}

// Names longer than the 255 characters that fit the buffer come back truncated. A null handle or
// no instance gives an empty string.
std::string QueryString(HSZ hsz) {
  if (!hsz || !g_instance) return std::string();
  char text[256] = {};
  DdeQueryStringA(g_instance, hsz, text, sizeof text, CP_WINANSI);
  return text;
}

// A null handle never matches, not even another null. A topic or item whose handle creation failed
// therefore can't be reached by handle.
bool SameHandle(HSZ a, HSZ b) { return a && b && DdeCmpStringHandles(a, b) == 0; }

void StringHandleFailed(const std::string& what) {
  char text[512];
  // Without an instance there is no last error to query, so the text for an uninitialised DDEML is
  // shown instead.
  snprintf(text, sizeof text, "DdeCreateStringHandle() failed %s - %s\n", what.c_str(),
           DdeStringError(g_instance ? DdeGetLastError(g_instance) : DMLERR_DLL_NOT_INITIALIZED)
               .c_str());
  ShowBox(kErrorCaption, text, kBoxOk | MB_SETFOREGROUND);
}

// Name lookups ignore case; the first match in list order wins.
DdeTopic* FindTopic(const char* name) {
  for (DdeTopic* t = g_topics; t; t = t->next)
    if (_stricmp(t->name, name) == 0) return t;
  return nullptr;
}
DdeTopic* FindTopic(HSZ handle) {
  for (DdeTopic* t = g_topics; t; t = t->next)
    if (SameHandle(t->name_handle, handle)) return t;
  return nullptr;
}
DdeItem* FindItem(DdeTopic* topic, const char* name) {
  for (DdeItem* i = topic ? topic->items : nullptr; i; i = i->next)
    if (_stricmp(i->name, name) == 0) return i;
  return nullptr;
}
DdeItem* FindItem(DdeTopic* topic, HSZ handle) {
  for (DdeItem* i = topic ? topic->items : nullptr; i; i = i->next)
    if (SameHandle(i->name_handle, handle)) return i;
  return nullptr;
}

// An item with no format list serves no format at all.
bool ServesFormat(const DdeItem* item, UINT format) {
  for (const WORD* f = item->formats; f && *f; ++f)
    if (*f == format) return true;
  return false;
}

HDDEDATA TextAnswer(UINT format, const std::string& text, HSZ item) {
  return Replay_CFText(format, text.c_str(), item);
}

// ---- request handlers of the System topic and of every topic's standard items

std::string JoinTopicNames() {
  // Names are joined with tabs in list order, newest first. Topics A then B added in that order
  // give "B\tA".
  std::string names;
  for (DdeTopic* t = g_topics; t; t = t->next)
    names += (names.empty() ? "" : "\t") + std::string(t->name);
  return names;
}

std::string JoinItemNames(const DdeTopic* topic) {
  std::string names;
  for (DdeItem* i = topic ? topic->items : nullptr; i; i = i->next)
    names += (names.empty() ? "" : "\t") + std::string(i->name);
  return names;
}

std::string FormatName(WORD format) {
  static const char* const kNames[] = {"TEXT",    "BITMAP",  "METAFILEPICT", "SYLK",
                                       "DIF",     "TIFF",    "OEMTEXT",      "DIB",
                                       "PALETTE", "PENDATA", "RIFF",         "WAVE"};
  // Codes 1..12 are the predefined clipboard formats, named from the table; for example, 1 gives
  // "TEXT". Other codes take their registered name, or an empty string.
  if (format >= 1 && format <= 12) return kNames[format - 1];
  char name[256] = {};
  GetClipboardFormatNameA(format, name, sizeof name);
  return name;
}

// The format names of the items of one topic (or of all), without repeats.
std::string JoinFormatNames(const DdeTopic* only) {
  std::vector<WORD> seen;
  // With only set, the step yields nullptr, so just that topic is visited. Otherwise every topic
  // is walked. Collection stops at 128 distinct formats.
  for (const DdeTopic* t = only ? only : g_topics; t; t = only ? nullptr : t->next)
    for (const DdeItem* i = t->items; i; i = i->next)
      for (const WORD* f = i->formats; f && *f && seen.size() < 128; ++f)
        if (std::find(seen.begin(), seen.end(), *f) == seen.end()) seen.push_back(*f);
  std::string names;
  // When every item is registered with kTextOnly, the result is just "TEXT".
  for (WORD f : seen) names += (names.empty() ? "" : "\t") + FormatName(f);
  return names;
}

HDDEDATA SysTopicsRequest(UINT format, HSZ, HSZ item) {
  return TextAnswer(format, JoinTopicNames(), item);
}
HDDEDATA SysItemsRequest(UINT format, HSZ, HSZ item) {
  return TextAnswer(format, JoinItemNames(FindTopic(kDdeSystemTopic)), item);
}
HDDEDATA SysFormatsRequest(UINT format, HSZ, HSZ item) {
  return TextAnswer(format, JoinFormatNames(nullptr), item);
}
HDDEDATA SysProtocolsRequest(UINT format, HSZ, HSZ item) {
  return TextAnswer(format, "Execute Command", item);
}
HDDEDATA SysHelpRequest(UINT format, HSZ, HSZ item) {
  return TextAnswer(format, "Please see the documentation for SERIMUX - using DDE.", item);
}
HDDEDATA SysStatusRequest(UINT format, HSZ, HSZ item) { return TextAnswer(format, "Ready", item); }
// An unknown topic gives an empty list here, while TopicFormatsRequest gives no data at all.
HDDEDATA TopicItemListRequest(UINT format, HSZ topic, HSZ item) {
  return TextAnswer(format, JoinItemNames(FindTopic(topic)), item);
}
HDDEDATA TopicFormatsRequest(UINT format, HSZ topic, HSZ item) {
  DdeTopic* t = FindTopic(topic);
  return t ? TextAnswer(format, JoinFormatNames(t), item) : nullptr;
}

// Adapts SlotTopicExecute to the execute handler signature. Passing direct 0 makes it find the
// slot by topic handle and read the command from the data.
int SlotTopicExecuteHandler(HSZ topic, HDDEDATA data) {
  return SlotTopicExecute(topic, data, 0, 0, nullptr);
}

// The command of an execute: taken only when the data holds a NUL within its size.
// DDEML owns the handle of a transaction and frees it when the callback returns,
// so it is not freed here.
std::string ExecuteText(HDDEDATA data) {
  if (!data) return std::string();
  const DWORD size = DdeGetData(data, nullptr, 0, 0);
  // A size query with a null buffer returns the data's length. Empty data gives no command.
  if (size == 0) return std::string();
  std::vector<char> bytes(size);
  DdeGetData(data, reinterpret_cast<LPBYTE>(bytes.data()), size, 0);
  // Without a NUL inside the data, the bytes can't be read as a C string, so the command is
  // refused.
  if (memchr(bytes.data(), '\0', size) == nullptr) return std::string();
  // The string stops at the first NUL; "OPEN\0xx" (7 bytes) gives "OPEN".
  return std::string(bytes.data());
}

void AddSlotTopicHere(int slot) {
  // Fills the slot's topic and item names. The items are created only when no topic of that name
  // exists yet.
  SetDdeTopicNames(slot);
  DdeTopicState& t = PortTable[slot].dde;
  if (!FindTopic(t.topic_name)) {
    // The DRIVER topic gets an item named after the slot's topic. DdeAddTopic also gives the slot
    // topic its TopicItemList and Formats items.
    t.driver_item =
        DdeAddItem(kDdeDriverTopic, t.topic_name, kTextOnly, DDE_RequestFunction, nullptr);
    t.topic = DdeAddTopic(t.topic_name, SlotTopicExecuteHandler, DDE_RequestFunction, nullptr);
    t.data_item =
        DdeAddItem(t.topic_name, t.data_item_name, kTextOnly, DDE_RequestFunction, nullptr);
    t.raw_item = DdeAddItem(t.topic_name, t.raw_item_name, kTextOnly, DDE_RequestFunction, nullptr);
    t.counter_item =
        DdeAddItem(t.topic_name, t.counter_item_name, kTextOnly, DDE_RequestFunction, nullptr);
  }
  // Reset on every call, also when the topic already existed.
  PortTable[slot].record_counter = 1;
}

LRESULT CALLBACK LinkWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kMsgAddSlotTopic) {
    // Posted for a port that opened; another program may post anything.
    if (IsValidSlot(static_cast<int>(wp)) && wp == static_cast<WPARAM>(static_cast<int>(wp)))
      AddSlotTopicHere(static_cast<int>(wp));
    else
      TraceEvent("MESSAGE", "DDE topic message for no port: nothing done");
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// A message-only window on the server's thread: slot topics of ports opened by
// other threads (automation clients) are created where the DDEML instance lives.
void CreateLinkWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = LinkWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "SMX_DDE_LINK";
  RegisterClassA(&wc);
  // HWND_MESSAGE makes a window that only receives messages. If creation fails, g_link_window
  // stays null and slot topics from other threads are dropped.
  g_link_window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
}

std::string NumberedErrorText(DWORD code) {
  char prefix[64];
  // Code 5 gives "System error 5: " followed by the system's text for 5.
  snprintf(prefix, sizeof prefix, "System error %lu: ", code);
  return prefix + SystemErrorText(code);
}


HDDEDATA CALLBACK DdeCallback(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                              HDDEDATA data, ULONG_PTR, ULONG_PTR) {
  try {
    switch (type) {
      case XTYP_CONNECT_CONFIRM: {
        // Free nodes are reused first. When the pool is full, the conversation stays open but
        // untracked.
        DdeConversation* c = g_free_conversations;
        if (c) {
          g_free_conversations = c->next;
        } else {
          if (!PoolHasRoom()) return nullptr;
          g_conversation_pool.emplace_back();
          ++g_nodes;
          c = &g_conversation_pool.back();
        }
        c->conversation = conversation;
        c->topic = hsz1;
        c->next = g_conversations;
        g_conversations = c;
        return nullptr;
      }
      case XTYP_DISCONNECT:
        // Walks the links by pointer-to-pointer, so the head unlinks like any other node. An
        // unknown conversation changes nothing.
        for (DdeConversation** p = &g_conversations; *p; p = &(*p)->next) {
          if ((*p)->conversation == conversation) {
            DdeConversation* gone = *p;
            *p = gone->next;
            gone->next = g_free_conversations;  // reused: the pool must not run dry
            g_free_conversations = gone;
            break;
          }
        }
        return nullptr;
      case XTYP_WILDCONNECT: {
        // hsz2 is the service and hsz1 the topic; a null means any. A request for another service
        // gets no pairs.
        if (hsz2 && !SameHandle(hsz2, g_service)) return nullptr;
        std::vector<HSZPAIR> pairs;
        for (DdeTopic* t = g_topics; t; t = t->next)
          if (!hsz1 || SameHandle(t->name_handle, hsz1))
            pairs.push_back({g_service, t->name_handle});
        if (pairs.empty()) return nullptr;
        // DDEML expects the pair array to end in a null pair; two matching topics give three
        // pairs.
        pairs.push_back({nullptr, nullptr});
        return DdeCreateDataHandle(g_instance, reinterpret_cast<LPBYTE>(pairs.data()),
                                   static_cast<DWORD>(pairs.size() * sizeof(HSZPAIR)), 0, nullptr,
                                   CF_TEXT, 0);
      }
      case XTYP_CONNECT:
      case XTYP_ADVSTART:
      case XTYP_ADVREQ:
      case XTYP_REQUEST:
      case XTYP_ADVDATA:
      case XTYP_POKE:
      case XTYP_EXECUTE: {
        // For all of these types, hsz1 is the topic, so an unknown topic refuses the transaction.
        DdeTopic* topic = FindTopic(hsz1);
        if (!topic) return nullptr;
        if (type == XTYP_EXECUTE)
          return reinterpret_cast<HDDEDATA>(
              topic->execute && topic->execute(hsz1, data) ? DDE_FACK : DDE_FNOTPROCESSED);
        // Any known topic accepts a connection; the item is not checked until a later transaction.
        if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(TRUE);
        DdeItem* item = FindItem(topic, hsz2);
        // An item that doesn't serve the format refuses the advise, request or poke.
        if (!item || !ServesFormat(item, format)) return nullptr;
        if (type == XTYP_ADVSTART) return reinterpret_cast<HDDEDATA>(TRUE);
        if (type == XTYP_ADVREQ || type == XTYP_REQUEST) {
          // The item's handler takes precedence over its topic's handler.
          DdeRequestHandler request = item->request ? item->request : topic->request;
          return request ? request(format, hsz1, hsz2) : nullptr;
        }
        // Reached for XTYP_POKE and XTYP_ADVDATA.
        DdePokeHandler poke = item->poke ? item->poke : topic->poke;
        if (!poke) return nullptr;
        if (!poke(format, hsz1, hsz2, data)) return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
        CONVINFO info = {};
        info.cb = sizeof info;
        // After an accepted poke, advise loops on that topic and item are notified, unless the
        // conversation is with this same instance.
        if (DdeQueryConvInfo(conversation, QID_SYNC, &info) && !(info.wStatus & ST_ISSELF))
          DdePostAdvise(g_instance, hsz1, hsz2);
        return reinterpret_cast<HDDEDATA>(DDE_FACK);
      }
      default:
        return nullptr;
    }
  } catch (...) {
    ReportCaught("DdeCallback");
    return nullptr;
  }
}

}  // namespace

DdeActions DdePortActions() {
  DdeActions actions;
  actions.write = [](int slot, const char* bytes, int length) {
    // Returns 1 only when the write was queued. The failure message is suppressed during shutdown.
    const int started = QueueComWrite(slot, bytes, length, 0) ? 1 : 0;
    if (!started && !ShuttingDown())
      StatusLog("Write Failed, Timeout - port busy or not available ...");
    return started;
  };
  actions.open = [](int slot) { PortOpen(slot); };
  actions.close = [](int slot) { PortClose(slot); };
  actions.line_function = [](int slot, int function) {
    return WithPortHandle(slot, [function](HANDLE port) {
      return EscapeCommFunction(port, static_cast<DWORD>(function)) != FALSE;
    });
  };
  actions.wait = [](int ms) { SleepPumping(static_cast<DWORD>(ms)); };
  actions.beep = [] { Beep(1500, 100); };
  // GetLastError is read inside the lambda, at the moment an error text is requested.
  actions.last_error_text = [] { return NumberedErrorText(GetLastError()); };
  return actions;
}

// ------------------------------------------------------------ registry

DdeTopic* DdeAddTopic(const char* name, DdeExecuteHandler execute, DdeRequestHandler request,
                      DdePokeHandler poke) {
  if (!name) return nullptr;
  // Re-adding a name, whatever its case, replaces the handlers but keeps the items, position and
  // string handle.
  if (DdeTopic* existing = FindTopic(name)) {
    existing->execute = execute;
    existing->request = request;
    existing->poke = poke;
    return existing;
  }
  if (!PoolHasRoom()) return nullptr;
  g_topic_pool.emplace_back();
  ++g_nodes;
  DdeTopic* topic = &g_topic_pool.back();
  lstrcpynA(topic->name, name, sizeof topic->name);
  topic->execute = execute;
  topic->request = request;
  topic->poke = poke;
  // A failed handle is reported, but the topic is still linked; it can be found by name but not by
  // a client's handle.
  topic->name_handle = CreateStringHandle(name);
  if (!topic->name_handle) StringHandleFailed(name);
  topic->next = g_topics;
  g_topics = topic;
  // Every new topic gets the two standard items. The topic is already linked, so these calls find
  // it and don't recurse.
  DdeAddItem(name, "TopicItemList", kTextOnly, TopicItemListRequest, nullptr);
  DdeAddItem(name, "Formats", kTextOnly, TopicFormatsRequest, nullptr);
  return topic;
}

DdeItem* DdeAddItem(const char* topic_name, const char* name, const WORD* formats,
                    DdeRequestHandler request, DdePokeHandler poke) {
  // A missing topic is created without handlers. The formats pointer is stored, not copied, so it
  // must outlive the item.
  if (!topic_name || !name) return nullptr;
  DdeTopic* topic = FindTopic(topic_name);
  if (!topic) topic = DdeAddTopic(topic_name, nullptr, nullptr, nullptr);
  if (!topic) return nullptr;
  if (DdeItem* existing = FindItem(topic, name)) {
    existing->formats = formats;
    existing->request = request;
    existing->poke = poke;
    return existing;
  }
  if (!PoolHasRoom()) return nullptr;
  g_item_pool.emplace_back();
  ++g_nodes;
  DdeItem* item = &g_item_pool.back();
  lstrcpynA(item->name, name, sizeof item->name);
  item->topic = topic;
  item->formats = formats;
  item->request = request;
  item->poke = poke;
  item->name_handle = CreateStringHandle(name);
  // The topic name prefixes the item name in the report, as in "DRIVER->LIST".
  if (!item->name_handle) StringHandleFailed(std::string(topic_name) + "->" + name);
  item->next = topic->items;
  topic->items = item;
  return item;
}

// ------------------------------------------------------------ life

void DdeServerStart() {
  // Only one start per run: g_started is set at the end and never cleared, even by DdeServerStop.
  if (g_started) return;
  g_thread = GetCurrentThreadId();
  CreateLinkWindow();
  // On failure the registry is still built, but with null string handles, and the service is not
  // registered.
  if (DdeInitializeA(&g_instance, DdeCallback, 0, 0) != DMLERR_NO_ERROR) g_instance = 0;
  g_service = CreateStringHandle(kDdeServiceName);

  // The first item creates the System topic, and DdeAddTopic adds its standard items. The calls
  // for "TopicItemList" and "Formats" then replace those handlers with the System versions.
  DdeAddItem(kDdeSystemTopic, "Topics", kTextOnly, SysTopicsRequest, nullptr);
  DdeAddItem(kDdeSystemTopic, "SysItems", kTextOnly, SysItemsRequest, nullptr);
  DdeAddItem(kDdeSystemTopic, "TopicItemList", kTextOnly, SysItemsRequest, nullptr);
  DdeAddItem(kDdeSystemTopic, "Formats", kTextOnly, SysFormatsRequest, nullptr);
  DdeAddItem(kDdeSystemTopic, "Protocols", kTextOnly, SysProtocolsRequest, nullptr);

  // The service is registered once the System items exist, so clients connecting right away find
  // them.
  if (g_instance && g_service) DdeNameService(g_instance, g_service, nullptr, DNS_REGISTER);

  g_driver = DdeAddTopic(kDdeDriverTopic, DriverTopicExecute, DDE_RequestFunction, nullptr);
  if (g_driver) {
    for (const PortListEntry& entry : PortListSnapshot())
      if (entry.slot > 0 && entry.slot < kSlotCount) AddSlotTopicHere(entry.slot);
    g_list_item = DdeAddItem(kDdeDriverTopic, "LIST", kTextOnly, DDE_RequestFunction, nullptr);
  }
  DdeAddItem(kDdeSystemTopic, "Help", kTextOnly, SysHelpRequest, nullptr);
  DdeAddItem(kDdeSystemTopic, "Status", kTextOnly, SysStatusRequest, nullptr);
  g_started = true;
}


void DdeServerStop() {
  // Frees every string handle and nulls it. The nodes stay in their lists, because handlers may
  // still point at them.
  if (!g_instance) return;
  if (g_service) DdeNameService(g_instance, g_service, nullptr, DNS_UNREGISTER);
  for (DdeTopic* t = g_topics; t; t = t->next) {
    for (DdeItem* i = t->items; i; i = i->next) {
      if (i->name_handle) DdeFreeStringHandle(g_instance, i->name_handle);
      i->name_handle = nullptr;
    }
    if (t->name_handle) DdeFreeStringHandle(g_instance, t->name_handle);
    t->name_handle = nullptr;
  }
  if (g_service) DdeFreeStringHandle(g_instance, g_service);
  g_service = nullptr;
  DdeUninitialize(g_instance);
  g_instance = 0;
}

void DdeAddSlotTopic(int slot) {
  if (slot <= 0 || slot >= kSlotCount) return;
  // From another thread the add is only posted. The topic exists after the server thread handles
  // the message, and if there is no link window the add is silently dropped.
  if (g_thread && GetCurrentThreadId() != g_thread) {
    if (g_link_window) PostMessageA(g_link_window, kMsgAddSlotTopic, static_cast<WPARAM>(slot), 0);
    return;
  }
  AddSlotTopicHere(slot);
}

// ------------------------------------------------------------ records

void DdeAdviseRecord(int slot) {
  // Only a record that was handed over: the message may come from another program, with
  // any slot, and then neither publishes nor lets go of the hand-off of another record.
  if (!DdeHandOffPending(slot)) {
    TraceEvent("MESSAGE", "DDE publish message for slot " + std::to_string(slot) +
                              " with no record handed over: nothing done");
    return;
  }
  try {
    // Past the pending check, the hand-off is released on every path: after client mode, after an
    // exception, or after advising.
    DdeTakeHandedOffRecord(slot);
    // In client mode, the configured application is notified instead, and no server item is
    // advised.
    if (g_program_settings.dde_client_enabled == 1) {
      DdeClientNotify(slot);
      DdeReleaseHandOff(slot);
      return;
    }
    DdeTopicState& t = PortTable[slot].dde;
    // The driver item carries the slot's topic name; an empty name looks up "".
    DdeItem* driver_item = FindItem(g_driver, t.topic_name[0] ? t.topic_name : "");
    if (driver_item) {
      // DdePostAdvise makes DDEML send XTYP_ADVREQ for each advise loop on the item, which
      // DdeCallback routes to the item's request handler.
      if (!DdePostAdvise(g_instance, g_driver->name_handle, driver_item->name_handle))
        StatusLog(DdeErrorText().c_str());
    } else {
      StatusLog("No DDE Topic Found");
      StatusLog(GetDeviceDisplayName(slot).c_str());
    }
    if (DdeTopic* topic = FindTopic(t.topic_name[0] ? t.topic_name : "")) {
      if (DdeItem* item = FindItem(topic, t.data_item_name))
        DdePostAdvise(g_instance, topic->name_handle, item->name_handle);
      t.publishing = 1;
      if (DdeItem* item = FindItem(topic, t.raw_item_name))
        DdePostAdvise(g_instance, topic->name_handle, item->name_handle);
      if (DdeItem* item = FindItem(topic, t.counter_item_name))
        DdePostAdvise(g_instance, topic->name_handle, item->name_handle);
    }
  } catch (...) {
    ReportCaught("DdeAdviseRecord");
  }
  DdeReleaseHandOff(slot);
}

void DdeClientNotify(int slot) {
  // Only the topic and command get the port token replaced; the application name is used as
  // configured.
  const std::string topic = ReplaceComPortToken(g_program_settings.dde_client_topic, slot);
  const std::string& application = g_program_settings.dde_client_application;
  HSZ app_handle = CreateStringHandle(application.c_str());
  HSZ topic_handle = CreateStringHandle(topic.c_str());
  // Each record opens its own conversation, which is disconnected before returning.
  HCONV conversation = g_instance && app_handle && topic_handle
                           ? DdeConnect(g_instance, app_handle, topic_handle, nullptr)
                           : nullptr;
  if (conversation) {
    const std::string command = ReplaceComPortToken(g_program_settings.dde_client_command, slot);
    if (!command.empty()) {
      HDDEDATA data = DdeCreateDataHandle(
          g_instance, reinterpret_cast<LPBYTE>(const_cast<char*>(command.c_str())),
          static_cast<DWORD>(command.size() + 1), 0, nullptr, CF_TEXT, 0);
      if (data)
        DdeClientTransaction(reinterpret_cast<LPBYTE>(data), 0xFFFFFFFF, conversation, nullptr,
                             CF_TEXT, XTYP_EXECUTE, TIMEOUT_ASYNC, nullptr);
    }
  } else {
    StatusLog("Failed to Send DDE Client Advice. [Client application not running - ?]");
    StatusLog(("Expected Client: " + application).c_str());
    StatusLog(("DDE topic: " + g_program_settings.dde_client_topic).c_str());
  }
  if (app_handle) DdeFreeStringHandle(g_instance, app_handle);
  if (topic_handle) DdeFreeStringHandle(g_instance, topic_handle);
  if (conversation) DdeDisconnect(conversation);
}

// ------------------------------------------------------------ handlers

HDDEDATA DDE_RequestFunction(UINT format, HSZ topic, HSZ item) {
  // Only text is answered. Topic and item are passed on as names, up to 255 characters each.
  if (!item || format != CF_TEXT) return nullptr;
  std::string value;
  if (!DdeRequestValue(QueryString(topic), QueryString(item), value)) return nullptr;
  return Replay_CFText(format, value.c_str(), item);
}

int DriverTopicExecute(HSZ, HDDEDATA data) { return DriverExecuteCommand(ExecuteText(data)); }

int SlotTopicExecute(HSZ topic, HDDEDATA data, int direct, int slot, const char* command) {
  // The direct path bypasses the topic lookup, taking slot and command as given.
  if (direct == 1) return SlotTopicExecuteDirect(slot, command ? command : "");
  DdeTopic* t = FindTopic(topic);
  if (!t) {
    StatusLog("DDE Callback failed. Unknown Topic.");
    return 0;
  }
  // Passes the registered spelling of the topic name, not the client's.
  return SlotTopicExecuteByName(t->name, ExecuteText(data));
}

HDDEDATA Replay_CFText(UINT format, const char* text, HSZ item) {
  try {
    if (format != CF_TEXT || !text) return nullptr;
    // The size includes the NUL; the item handle tags the data for the transaction it answers.
    return DdeCreateDataHandle(g_instance, reinterpret_cast<LPBYTE>(const_cast<char*>(text)),
                               static_cast<DWORD>(strlen(text) + 1), 0, item, CF_TEXT, 0);
  } catch (...) {
    ReportCaught("Replay_CFText");
    return nullptr;
  }
}

// Without an instance there is no DDEML error to read, so 0 is passed.
std::string DdeErrorText() { return DdeErrorTextFor(g_instance ? DdeGetLastError(g_instance) : 0); }
