#include "ui/networkdialog_win32.h"

#include <commdlg.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/notify.h"
#include "core/workers_win32.h"
#include "mqtt/network_win32.h"
#include "mqtt/packets.h"
#include "mqtt/payload.h"
#include "mqtt/settings.h"
#include "resources/resource_ids.h"
#include "ui/dialogs_win32.h"

namespace {

constexpr const char* kCaption = "Network (MQTT)";
constexpr UINT kMsgTestDone = WM_APP + 1;
constexpr int kMaxOutboxMb = 1 << 20;  // as far as LoadMqttSettings takes it
constexpr const char* kPayloads[] = {"Raw bytes", "JSON"};
constexpr const char* kQosLevels[] = {"0 - at most once", "1 - at least once"};
constexpr char kCaFilter[] = "Certificates (*.crt;*.pem;*.cer)\0*.crt;*.pem;*.cer\0All Files (*.*)\0*.*\0";

// A test outlives the dialog when the user closes it first: the dialog then lets go of
// it, and the result only reaches the status log.
struct TestRun {
  std::mutex mutex;
  HWND dialog = nullptr;
  std::string result;
};

struct NetworkDialog {
  std::shared_ptr<TestRun> test;  // the one running, if any
};

struct Refusal {
  int field = 0;  // 0: every field can be taken
  std::string text;
};

bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Tick(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Limit(HWND dialog, int id, int chars) {
  SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
}
void SetText(HWND dialog, int id, const std::string& text) { SetDlgItemTextA(dialog, id, text.c_str()); }

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Topics, names and the password travel as UTF-8, so they are read and shown as such
// rather than in the ANSI code page the rest of the dialogs use.
std::string Utf8Text(HWND dialog, int id) {
  HWND field = GetDlgItem(dialog, id);
  std::wstring wide(static_cast<size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
  wide.resize(static_cast<size_t>(GetWindowTextW(field, &wide[0], static_cast<int>(wide.size()))));
  if (wide.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &text[0], n, nullptr, nullptr);
  return text;
}
void SetUtf8Text(HWND dialog, int id, const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  SetDlgItemTextW(dialog, id, wide.c_str());
}

// A whole number as typed, or -1: ES_NUMBER does not stop a pasted or set text.
int NumberOf(const std::string& typed) {
  const std::string text = Trimmed(typed);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

void FillList(HWND dialog, int id, const char* const* items, size_t count, int selected) {
  for (size_t i = 0; i < count; ++i)
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}
int Chosen(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)); }

void ShowSettings(HWND dialog, const MqttSettings& s) {
  Tick(dialog, IDC_MQ_ENABLED, s.enabled);
  SetText(dialog, IDC_MQ_HOST, s.host);
  SetText(dialog, IDC_MQ_PORT, std::to_string(s.port));
  Tick(dialog, IDC_MQ_TLS, s.tls);
  SetText(dialog, IDC_MQ_CA_FILE, s.ca_file);
  SetUtf8Text(dialog, IDC_MQ_USER, s.username);
  SetUtf8Text(dialog, IDC_MQ_PASSWORD, s.password);
  SetUtf8Text(dialog, IDC_MQ_CLIENT_ID, s.client_id);
  SetUtf8Text(dialog, IDC_MQ_STATION, s.station);
  SetUtf8Text(dialog, IDC_MQ_TOPIC, s.topic);
  FillList(dialog, IDC_MQ_PAYLOAD, kPayloads, std::size(kPayloads), s.json ? 1 : 0);
  FillList(dialog, IDC_MQ_QOS, kQosLevels, std::size(kQosLevels), s.qos == 0 ? 0 : 1);
  Tick(dialog, IDC_MQ_RETAIN, s.retain);
  SetText(dialog, IDC_MQ_OUTBOX, std::to_string(s.outbox_mb));
  SetText(dialog, IDC_MQ_PORTS, s.ports);
  SetText(dialog, IDC_MQ_COMMAND_PORTS, s.command_ports);
}

// Every field as typed; a number that is none reads as -1, for Refused to tell.
MqttSettings FieldSettings(HWND dialog) {
  MqttSettings s;
  s.enabled = Ticked(dialog, IDC_MQ_ENABLED);
  s.host = Trimmed(DialogItemText(dialog, IDC_MQ_HOST));
  s.port = NumberOf(DialogItemText(dialog, IDC_MQ_PORT));
  s.tls = Ticked(dialog, IDC_MQ_TLS);
  s.ca_file = Trimmed(DialogItemText(dialog, IDC_MQ_CA_FILE));
  s.username = Utf8Text(dialog, IDC_MQ_USER);
  s.password = Utf8Text(dialog, IDC_MQ_PASSWORD);
  s.client_id = Trimmed(Utf8Text(dialog, IDC_MQ_CLIENT_ID));
  s.station = Trimmed(Utf8Text(dialog, IDC_MQ_STATION));
  s.topic = Trimmed(Utf8Text(dialog, IDC_MQ_TOPIC));
  s.json = Chosen(dialog, IDC_MQ_PAYLOAD) == 1;
  s.qos = Chosen(dialog, IDC_MQ_QOS) == 0 ? 0 : 1;
  s.retain = Ticked(dialog, IDC_MQ_RETAIN);
  s.outbox_mb = NumberOf(DialogItemText(dialog, IDC_MQ_OUTBOX));
  s.ports = Trimmed(DialogItemText(dialog, IDC_MQ_PORTS));
  s.command_ports = Trimmed(DialogItemText(dialog, IDC_MQ_COMMAND_PORTS));
  return s;
}

Refusal PortRefusal(const MqttSettings& s) {
  if (s.port >= 1 && s.port <= 65535) return {};
  return {IDC_MQ_PORT, "The broker's port is a number from 1 to 65535."};
}

// The first field, in the dialog's order, that cannot be stored as it is.
Refusal Refused(const MqttSettings& s) {
  if (s.enabled && s.host.empty())
    return {IDC_MQ_HOST,
            "Enter the broker's host name or address, or untick \"Send records to an MQTT broker\"."};
  if (Refusal port = PortRefusal(s); port.field) return port;
  if (s.topic.empty()) return {IDC_MQ_TOPIC, "Enter the topic the records go to, such as serimux/$STATION/$PORT."};
  // A port's name never makes a topic invalid, so one port stands for all.
  const std::string sample = MqttExpandTopic(s.topic, MqttStationName(s), "COM1", 1);
  if (!MqttValidTopicName(sample))
    return {IDC_MQ_TOPIC, "Records cannot go to the topic \"" + sample +
                              "\": a topic has no + or # (those are for subscribing) and is at most "
                              "65535 bytes."};
  // Brokers keep $ topics to themselves; mostly this is a placeholder misspelt.
  if (sample[0] == '$')
    return {IDC_MQ_TOPIC, "Records cannot go to the topic \"" + sample +
                              "\": topics that begin with $ are the broker's own. Is a placeholder misspelt?"};
  if (s.outbox_mb < 1 || s.outbox_mb > kMaxOutboxMb)
    return {IDC_MQ_OUTBOX, "The outbox size is a number of megabytes from 1 to " + std::to_string(kMaxOutboxMb) + "."};
  std::string problem;
  if (!MqttValidPortList(s.ports, &problem)) return {IDC_MQ_PORTS, "Ports: " + problem};
  if (!MqttValidPortList(s.command_ports, &problem)) return {IDC_MQ_COMMAND_PORTS, "Command ports: " + problem};
  return {};
}

void Refuse(HWND dialog, const Refusal& refusal) {
  ShowBox(kCaption, refusal.text.c_str(), kBoxOk | kBoxIconWarning | kBoxSystemModal);
  // After the box, which gives the focus back to the OK button when it closes.
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, refusal.field)), TRUE);
}

void EnableCaFile(HWND dialog) {
  const bool tls = Ticked(dialog, IDC_MQ_TLS);
  for (int id : {IDC_MQ_CA_FILE, IDC_MQ_BROWSE}) EnableWindow(GetDlgItem(dialog, id), tls);
}

// The usual ports follow TLS; a port of the user's own stays.
void FollowTls(HWND dialog) {
  const bool tls = Ticked(dialog, IDC_MQ_TLS);
  const int port = NumberOf(DialogItemText(dialog, IDC_MQ_PORT));
  if (tls && port == 1883) SetText(dialog, IDC_MQ_PORT, "8883");
  if (!tls && port == 8883) SetText(dialog, IDC_MQ_PORT, "1883");
  EnableCaFile(dialog);
}

void BrowseForCaFile(HWND dialog) {
  char name[MAX_PATH] = "";
  lstrcpynA(name, DialogItemText(dialog, IDC_MQ_CA_FILE).c_str(), sizeof name);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = kCaFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = sizeof name;
  ofn.lpstrTitle = "CA file of the broker";
  // The working folder stays the program's: other parts open files relative to it.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (GetOpenFileNameA(&ofn)) SetText(dialog, IDC_MQ_CA_FILE, name);
}

void StartTest(HWND dialog, NetworkDialog& state) {
  const MqttSettings settings = FieldSettings(dialog);
  if (Refusal port = PortRefusal(settings); port.field) {
    SetText(dialog, IDC_MQ_RESULT, port.text);
    return;
  }
  auto test = std::make_shared<TestRun>();
  test->dialog = dialog;
  EnableWindow(GetDlgItem(dialog, IDC_MQ_TEST), FALSE);
  SetText(dialog, IDC_MQ_RESULT, "Testing ...");
  // A worker, so that the shutdown waits for a test still running.
  const HANDLE worker = StartWorker("network test", [test, settings] {
    const std::string result = TestMqttConnection(settings);
    StatusLog(("MQTT test: " + result).c_str());
    std::lock_guard<std::mutex> lock(test->mutex);
    test->result = result;
    if (test->dialog) PostMessageA(test->dialog, kMsgTestDone, 0, 0);
  });
  if (!worker) {
    SetText(dialog, IDC_MQ_RESULT, "The test could not be started.");
    EnableWindow(GetDlgItem(dialog, IDC_MQ_TEST), TRUE);
    return;
  }
  state.test = test;
}

void ShowTestResult(HWND dialog, NetworkDialog& state) {
  if (!state.test) return;
  std::string result;
  {
    std::lock_guard<std::mutex> lock(state.test->mutex);
    result = state.test->result;
  }
  state.test.reset();
  SetText(dialog, IDC_MQ_RESULT, result);
  EnableWindow(GetDlgItem(dialog, IDC_MQ_TEST), TRUE);
}

void Save(HWND dialog) {
  const MqttSettings settings = FieldSettings(dialog);
  if (Refusal refusal = Refused(settings); refusal.field) {
    Refuse(dialog, refusal);
    return;
  }
  const Result saved = SaveMqttSettings(settings);
  if (!saved) {
    ShowBox(kCaption, ("The network settings could not be saved: " + saved.what()).c_str(),
            kBoxOk | kBoxIconError | kBoxSystemModal);
    return;
  }
  NetworkSettingsChanged();
  StatusLog("Network output settings saved.");
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK NetworkDialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<NetworkDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      // What SMX_INI_LIKE takes back in full (values of up to 2047 bytes), UTF-8 included.
      for (int id : {IDC_MQ_HOST, IDC_MQ_USER, IDC_MQ_PASSWORD, IDC_MQ_CLIENT_ID, IDC_MQ_STATION, IDC_MQ_PORTS,
                     IDC_MQ_COMMAND_PORTS})
        Limit(dialog, id, 255);
      Limit(dialog, IDC_MQ_TOPIC, 511);
      Limit(dialog, IDC_MQ_CA_FILE, MAX_PATH - 1);
      Limit(dialog, IDC_MQ_PORT, 5);
      Limit(dialog, IDC_MQ_OUTBOX, 7);
      std::string problem;
      ShowSettings(dialog, LoadMqttSettings(&problem));
      SetText(dialog, IDC_MQ_RESULT, problem);
      EnableCaFile(dialog);
      return TRUE;
    }
    case kMsgTestDone:
      ShowTestResult(dialog, *state);
      return TRUE;
    case WM_DESTROY:
      if (state && state->test) {
        std::lock_guard<std::mutex> lock(state->test->mutex);
        state->test->dialog = nullptr;
      }
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_MQ_TLS:
          if (HIWORD(wp) == BN_CLICKED) FollowTls(dialog);
          return TRUE;
        case IDC_MQ_BROWSE:
          if (HIWORD(wp) == BN_CLICKED) BrowseForCaFile(dialog);
          return TRUE;
        case IDC_MQ_TEST:
          if (HIWORD(wp) == BN_CLICKED) StartTest(dialog, *state);
          return TRUE;
        case IDOK:
          Save(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void OpenNetworkDialog(HWND owner) {
  NetworkDialog state;
  RunTerminalDialog(owner, IDD_NETWORK_SETUP, NetworkDialogProc, reinterpret_cast<LPARAM>(&state));
}
