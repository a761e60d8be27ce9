// The DDEML server "SERIMUX" and the DDE client mode of the terminal program. All
// of it runs on the main thread, which called DdeServerStart: DDEML ties an
// instance to the thread that initialised it.
#pragma once
#include <windows.h>
#include <ddeml.h>

#include <string>

#include "outputs/dde.h"

using DdeExecuteHandler = int (*)(HSZ topic, HDDEDATA data);
using DdeRequestHandler = HDDEDATA (*)(UINT format, HSZ topic, HSZ item);
using DdePokeHandler = int (*)(UINT format, HSZ topic, HSZ item, HDDEDATA data);

struct DdeItem;
struct DdeTopic {
  DdeTopic* next = nullptr;
  char name[32] = {};
  HSZ name_handle = nullptr;
  DdeItem* items = nullptr;
  DdeExecuteHandler execute = nullptr;
  DdeRequestHandler request = nullptr;
  DdePokeHandler poke = nullptr;
};
struct DdeItem {
  DdeItem* next = nullptr;
  char name[32] = {};
  HSZ name_handle = nullptr;
  DdeTopic* topic = nullptr;
  const WORD* formats = nullptr;  // ends in 0
  DdeRequestHandler request = nullptr;
  DdePokeHandler poke = nullptr;
};

// Starts the server with the System, DRIVER and slot topics of the port list, and
// installs the hand-off poster and the interpreters' actions. Once per run.
void DdeServerStart();
// What the execute commands do on the ports: writes, opens, closes and line functions,
// waits that pump the main thread. [UNLOADSMX] and the hand-off are the wiring's.
DdeActions DdePortActions();
void DdeServerStop();

DdeTopic* DdeAddTopic(const char* name, DdeExecuteHandler execute, DdeRequestHandler request,
                      DdePokeHandler poke);
DdeItem* DdeAddItem(const char* topic, const char* item, const WORD* formats,
                    DdeRequestHandler request, DdePokeHandler poke);
// The slot's topic and items when it has none yet; record_counter starts again at 1.
// Any thread: from another thread the work is handed to the server's thread.
void DdeAddSlotTopic(int slot);

// WM_COMMAND 1003 of the main window: publishes the handed-off record of the slot.
void DdeAdviseRecord(int slot);
// Client mode: the configured execute command to the configured application.
void DdeClientNotify(int slot);

HDDEDATA DDE_RequestFunction(UINT format, HSZ topic, HSZ item);
int DriverTopicExecute(HSZ topic, HDDEDATA data);
// direct 1: slot and command come from the arguments (the automation link);
// direct 0: from the topic and the data handle.
int SlotTopicExecute(HSZ topic, HDDEDATA data, int direct, int slot, const char* command);
HDDEDATA Replay_CFText(UINT format, const char* text, HSZ item);
// The text of the server instance's last DDEML error.
std::string DdeErrorText();
