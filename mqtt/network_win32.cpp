/*
 * Runs a background thread that publishes records from an on-disk outbox to an MQTT broker through
 * MqttLink, and hands the commands the broker publishes to the serial ports. Start opens a
 * read-only settings connection, creates the wake and stop events, and starts the command writer
 * and the network thread. Run connects with a doubling retry delay and then runs Session. Session
 * keeps a window of QoS 1 publishes in flight, removes acknowledged records from the outbox in
 * batches and pings when idle. Appends to the outbox reach the thread through the channel's wake
 * callback. TestMqttConnection and the password codec stand alone.
 */
#include "mqtt/network_win32.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/notify.h"
#include "core/portrecord.h"
#include "core/workers_win32.h"
#include "mqtt/channel.h"
#include "mqtt/link_win32.h"
#include "mqtt/outbox.h"
#include "mqtt/packets.h"
#include "mqtt/payload.h"
#include "serial/portevents.h"
#include "serial/writer.h"
#include "serial/writerequest.h"

namespace {

// Bounds the TCP/TLS connect and then, separately, the wait for CONNACK, so a connect can take up
// to twice this long.
constexpr int kConnectTimeoutMs = 10000;
// A PINGREQ goes out after 15 s without writes. With a ping outstanding, the link counts as lost
// after 30 s with no packet.
constexpr uint16_t kKeepAliveS = 30;
// The window also limits the packet ids in use to about 1024 of 65535, so NextPacketId always
// finds a free one.
constexpr size_t kWindow = 1024;          // QoS 1 publishes awaiting their PUBACK
constexpr size_t kFetch = 256;            // records read from the outbox at a time
constexpr size_t kUnsentMax = 512 * 1024; // bytes queued for the socket before we wait
// Acknowledged records are removed from the outbox once 512 have gathered, or 50 ms after the
// first of them.
constexpr size_t kRemoveBatch = 512;
constexpr DWORD kRemoveDelayMs = 50;
// After a wake that follows a send by less than kBusyMs, records of other ports' reads
// are let gather this long: one send and one acknowledgement round for them all rather
// than one per read. A record after a quiet spell goes out at once.
constexpr DWORD kGatherMs = 10;
constexpr DWORD kBusyMs = 5;
// The settings are looked at every 2 s. This is also the longest sleep while the output is off or
// waiting to retry, so stop and changes are noticed in time.
constexpr DWORD kSettingsLookMs = 2000;
constexpr DWORD kDropToldMs = 60000;
// The retry delay doubles from 1 s and stops at 60 s: 1, 2, 4, 8, 16, 32, then 60 s (64 capped).
constexpr DWORD kFirstRetryMs = 1000;
constexpr DWORD kLastRetryMs = 60000;
constexpr const char* kOutboxFile = "velmora-outbox.db";
constexpr const char* kTitle = "Serimux network output";

std::string Endpoint(const MqttSettings& s) { return s.host + ":" + std::to_string(s.port); }

// The buffer takes the longest NetBIOS name plus its NUL. On failure a fixed name stands in, so
// the station name is never empty.
std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "serimux";
  return name;
}

// Every line goes to the status log. With balloon set, it is also shown for 8 s as a warning.
void Tell(const std::string& line, bool balloon) {
  StatusLog(line.c_str());
  if (balloon) ShowBalloon(kTitle, line.c_str(), 8000, BalloonIcon::Warning);
}

// Commands from the broker are written on a thread of their own: a port whose write
// lock is held must not stall the connection.
class CommandWriter {
 public:
  // Must run before Queue's entries can be written; the worker runs until Stop.
  void Start() {
    stop_ = false;
    StartWorker("network commands", [this] { Run(); });
  }
  // The flag is set under the lock, so Run cannot miss it between its check and its wait. Run then
  // returns at once, and commands still queued are not written.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
  }
  void Queue(int slot, std::string text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Holds at most 257 commands. The 258th is dropped with a log line rather than held back, so
      // Queue never blocks the network thread.
      if (queue_.size() > 256) {
        StatusLog(("MQTT: a command for " + GetDeviceDisplayName(slot) +
                   " was dropped: too many commands are waiting for their ports.").c_str());
        return;
      }
      queue_.emplace_back(slot, std::move(text));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::pair<int, std::string> next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      const int slot = next.first;
      // The conversion and the port write happen outside the lock, so a port that waits on its
      // write lock never holds up Queue.
      const std::string bytes = NulTokensToBytes(ExpandWriteText(slot, next.second));
      const std::string port = GetDeviceDisplayName(slot);
      if (QueueComWrite(slot, bytes.data(), static_cast<int>(bytes.size()), 0)) {
        StatusLog(("MQTT: command for " + port + " written (" + std::to_string(bytes.size()) + " bytes).").c_str());
      } else if (!ShuttingDown()) {
        StatusLog(("MQTT: the command for " + port +
                   " could not be written: the port is busy or not open.").c_str());
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<int, std::string>> queue_;
  bool stop_ = false;
};

class NetworkOutput {
 public:
  // Puts the outbox beside the database: "C:\data\app.db" gives "C:\data\" followed by
  // kOutboxFile. A path with no slash gives the bare file name. The events must exist before
  // Reload, because the wake callback it builds copies wake_.
  void Start(const std::string& database_path) {
    const size_t slash = database_path.find_last_of("\\/");
    outbox_path_ = (slash == std::string::npos ? std::string() : database_path.substr(0, slash + 1)) + kOutboxFile;
    // The settings' own read-only connection (see LoadMqttSettings).
    if (sqlite3_open_v2(database_path.c_str(), &settings_db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      // A file another connection holds for a moment is read at the next look: a short
      // wait, so that the thread always notices a stop within a fraction of a second.
      sqlite3_busy_timeout(settings_db_, 50);
    } else {
      // A failed open can still leave a handle, which is released here. Without a connection,
      // Reload reads through LoadMqttSettings' own path.
      sqlite3_close(settings_db_);
      settings_db_ = nullptr;
    }
    // Auto-reset, so each set wakes one wait. The stop event is manual-reset, so every wait that
    // follows sees it, including the cancel inside a connect.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    link_.SetCancelEvent(stop_);
    commands_.Start();
    Reload();
    if (!StartWorker("network output", [this] { Run(); }))
      StatusLog("MQTT: the network output could not start its thread; records are not sent to the broker.");
  }

  void Stop() {
    // The flag comes first, so the session loop sees the stop without waiting on the event.
    stopping_ = true;
    if (stop_) SetEvent(stop_);
    commands_.Stop();
  }

  void CloseOutbox() {
    // The channel is given an empty configuration first, so no more appends reach the outbox while
    // it closes.
    ConfigureMqttChannel({});
    outbox_.Close();
    sqlite3_close(settings_db_);
    settings_db_ = nullptr;
  }

  // Set once serimux ends: a connection test under way gives up too.
  HANDLE StopEvent() const { return stop_; }

  void SettingsChanged() {
    // The next LookAtSettings reloads at once rather than after the 2 s interval.
    reload_now_ = true;
    if (wake_) SetEvent(wake_);
  }

 private:
  // A flag rather than a look at the event: under Wine that look is a server call, and
  // the session loop asks on every pass.
  bool Stopping() const { return stopping_.load(); }

  // One row on the settings' own connection; a row that cannot be read now (the file
  // busy, say) marks the whole reading as failed rather than giving its default.
  std::string Row(const char* key, const char* default_text) {
    // Once one row has failed, the later rows return their defaults without touching the file.
    // Reload then discards the whole reading.
    if (!settings_db_ || read_failed_ || Stopping()) {
      read_failed_ = true;
      return default_text;
    }
    sqlite3_stmt* st = nullptr;
    std::string value = default_text;
    // The group and name are matched without regard to case. The statement is prepared again for
    // each row.
    if (sqlite3_prepare_v2(settings_db_,
                           "select prop_value from SMX_INI_LIKE where upper(prop_group) = 'MQTT' and "
                           "upper(prop_name) = ?1",
                           -1, &st, nullptr) != SQLITE_OK) {
      read_failed_ = true;
      return value;
    }
    sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      // A NULL value keeps the default.
      if (const unsigned char* text = sqlite3_column_text(st, 0)) value = reinterpret_cast<const char*>(text);
    } else if (rc != SQLITE_DONE) {
      read_failed_ = true;
    }
    sqlite3_finalize(st);
    return value;
  }

  // Reads the settings; true when they differ from those in use.
  bool Reload() {
    std::string problem;
    // Reset before each reading, so one busy moment does not fail later readings.
    read_failed_ = false;
    MqttSettings s = settings_db_ ? LoadMqttSettings(&problem, [this](const char* key, const char* default_text) {
      return Row(key, default_text);
    })
                                  : LoadMqttSettings(&problem);
    if (read_failed_) {
      // Tried again at the next look; what is in use stays.
      last_look_ = GetTickCount();
      return false;
    }
    // A problem is logged only when it differs from the last one, so one bad value is logged once
    // rather than every 2 s.
    if (!problem.empty() && problem != told_problem_) StatusLog(problem.c_str());
    told_problem_ = problem;
    last_look_ = GetTickCount();
    reload_now_ = false;
    // Identical settings change nothing: the channel is not reconfigured and the session keeps
    // running.
    if (loaded_ && s == settings_) return false;
    const bool first = !loaded_;
    settings_ = s;
    loaded_ = true;
    station_ = MqttStationName(settings_);
    // The outbox is opened on the first enable and is left open when the output is switched off.
    if (settings_.enabled && !outbox_.IsOpen()) {
      std::string error;
      if (!outbox_.Open(outbox_path_, &error))
        Tell("MQTT: the outbox " + outbox_path_ + " cannot be used (" + error +
                 "); records are not sent to the broker.", true);
    }
    // Widened before multiplying, so 4096 MB gives 4294967296 bytes without overflow.
    outbox_.SetLimitBytes(static_cast<int64_t>(settings_.outbox_mb) * 1024 * 1024);
    MqttChannelConfig config;
    // Appends are enabled only while the outbox is usable.
    config.enabled = settings_.enabled && outbox_.IsOpen();
    config.ports = settings_.ports;
    config.outbox = &outbox_;
    // The callback holds copies of the handle and the flag's address, never this.
    HANDLE wake = wake_;
    std::atomic<bool>* pending = &wake_pending_;
    // One wake per pass of the network thread, however many reads append meanwhile.
    config.wake = [wake, pending] {
      // Only the first caller after Session clears the flag sets the event. Later appends in the
      // same pass cost no system call.
      if (!pending->exchange(true)) SetEvent(wake);
    };
    config.append_failed = [](const std::string& error, int records) {
      Tell("MQTT: " + std::to_string(records) + " record(s) could not be kept in the outbox (" + error +
               "); they will not reach the broker.",
           true);
    };
    ConfigureMqttChannel(std::move(config));
    // The first load is silent; later changes are logged.
    if (!first) StatusLog("MQTT: the network output's settings changed; they apply now.");
    return true;
  }

  // True when the settings changed.
  bool LookAtSettings() {
    // Short-circuits: Reload runs only when asked for or after 2 s. The unsigned difference stays
    // right when the tick count wraps.
    return (reload_now_ || GetTickCount() - last_look_ >= kSettingsLookMs) && Reload();
  }

  void Wait(DWORD ms) {
    HANDLE handles[] = {stop_, wake_};
    // Returns on stop, on wake or on timeout. The result is not needed, because every caller
    // checks its conditions again.
    WaitForMultipleObjects(2, handles, FALSE, ms);
  }

  // Records the bound dropped: told at once, then at most once a minute with the count
  // since, while the broker is away as well as while records go out.
  void ReportDropped() {
    // Drops accumulate until told. For example, 3 dropped are told at once; 5 more within the
    // minute are told together once 60 s have passed since.
    dropped_untold_ += outbox_.TakeDropped();
    if (dropped_untold_ == 0) return;
    const DWORD now = GetTickCount();
    if (drop_told_ && now - drop_told_at_ < kDropToldMs) return;
    Tell("MQTT: the outbox reached its bound of " + std::to_string(settings_.outbox_mb) + " MB: the oldest " +
             std::to_string(dropped_untold_) + " record(s) were dropped and will not reach the broker.",
         true);
    dropped_untold_ = 0;
    drop_told_ = true;
    drop_told_at_ = now;
  }

  void Run() {
    DWORD retry_ms = kFirstRetryMs;
    DWORD next_attempt = GetTickCount();
    while (!Stopping()) {
      ReportDropped();
      if (LookAtSettings()) {
        // New settings (a corrected password, another broker) are tried at once.
        retry_ms = kFirstRetryMs;
        next_attempt = GetTickCount();
      }
      // While the output is off, the outage flag is cleared, so the next failure after it is
      // switched on is told again.
      if (!settings_.enabled || settings_.host.empty() || !outbox_.IsOpen()) {
        told_outage_ = false;
        Wait(kSettingsLookMs);
        continue;
      }
      // The signed difference stays right across a wrap. The sleep is capped at 2 s, so stop and
      // new settings are still noticed.
      const long until = static_cast<long>(next_attempt - GetTickCount());
      if (until > 0) {
        Wait(static_cast<DWORD>(std::min<long>(until, kSettingsLookMs)));
        continue;
      }
      std::string error;
      bool refused = false;
      if (Connect(&error, &refused)) {
        retry_ms = kFirstRetryMs;
        // The delay was reset before the session, so a connection lost after a session is retried
        // after 1 s.
        error = Session();
        link_.Close();
        if (error.empty()) continue;  // stopped, or new settings: no pause
      }
      TraceEvent("MQTT", "retry in " + std::to_string(retry_ms) + " ms: " + error);
      // Shown once per outage. The flag clears on a successful connect or when the output is off.
      if (!told_outage_) {
        Tell("MQTT: " + error +
                 (refused ? ". Check the user name, password and client id in Output > Network (MQTT)"
                          : "") +
                 ". Records wait in the outbox and go out once the broker takes them; retrying.",
             true);
        told_outage_ = true;
      }
      next_attempt = GetTickCount() + retry_ms;
      retry_ms = std::min(retry_ms * 2, kLastRetryMs);
    }
  }

  // Pumps the link until a packet arrives, or the timeout; false when the link failed.
  bool AwaitPacket(MqttPacket* packet, DWORD timeout_ms, std::string* error) {
    // The decoder keeps partial bytes between passes. The timeout counts from the first pass, not
    // from each wait.
    const DWORD start = GetTickCount();
    for (;;) {
      std::string received;
      // A broker that refuses a connection sends its CONNACK and closes at once: what
      // came before the close is read first.
      const bool open = link_.Pump(&received, error);
      decoder_.Feed(received.data(), received.size());
      std::string why;
      switch (decoder_.Next(packet, &why)) {
        case MqttDecodeStatus::kPacket: return true;
        case MqttDecodeStatus::kMalformed:
          *error = "the broker " + Endpoint(settings_) + " sent a malformed packet (" + why + ")";
          return false;
        case MqttDecodeStatus::kNeedMore: break;
      }
      // Checked only after decoding, so a packet sent just before the close is still returned.
      if (!open) return false;
      const DWORD spent = GetTickCount() - start;
      if (spent >= timeout_ms) {
        *error = "the broker " + Endpoint(settings_) + " did not answer in time";
        return false;
      }
      HANDLE handles[] = {stop_, link_.event()};
      if (WaitForMultipleObjects(2, handles, FALSE, timeout_ms - spent) == WAIT_OBJECT_0) {
        *error = "stopping";
        return false;
      }
    }
  }

  bool Connect(std::string* error, bool* refused) {
    // Bytes left over from the previous connection must not be read as part of this one.
    decoder_.Reset();
    std::string why;
    if (!link_.Connect(settings_.host, settings_.port, settings_.tls, settings_.ca_file, kConnectTimeoutMs, &why)) {
      *error = "cannot reach the broker " + Endpoint(settings_) + ": " + why;
      return false;
    }
    MqttConnectOptions options;
    options.client_id = settings_.client_id.empty() ? "serimux-" + station_ : settings_.client_id;
    options.keep_alive_s = kKeepAliveS;
    // If the connection drops without a DISCONNECT, the broker publishes a retained "offline" on
    // the status topic. The session publishes "online" there.
    options.has_will = true;
    options.will_topic = MqttStatusTopic(settings_, station_);
    options.will_message = "offline";
    options.will_qos = 1;
    options.will_retain = true;
    options.has_username = !settings_.username.empty();
    options.username = settings_.username;
    // MQTT 3.1.1 allows a password only together with a user name.
    options.has_password = options.has_username && !settings_.password.empty();
    options.password = settings_.password;
    MqttPacket packet;
    if (!link_.Write(MqttEncodeConnect(options), &why) || !AwaitPacket(&packet, kConnectTimeoutMs, &why)) {
      *error = why.find("the broker") == 0 ? why : "the broker " + Endpoint(settings_) + " " + why;
      link_.Close();
      return false;
    }
    // Anything but a CONNACK with code 0 counts as a refusal, which adds the hint about the
    // credentials.
    if (packet.type != MqttPacketType::kConnack || packet.return_code != 0) {
      *refused = true;
      *error = "the broker " + Endpoint(settings_) + " refused the connection: " +
               (packet.type == MqttPacketType::kConnack ? MqttConnackText(packet.return_code)
                                                        : "it answered with something else than CONNACK");
      link_.Close();
      return false;
    }
    const int64_t waiting = outbox_.Count();
    if (told_outage_) {
      Tell("MQTT: connected to the broker " + Endpoint(settings_) + " again; " + std::to_string(waiting) +
               " record(s) waiting in the outbox are being sent.",
           true);
    } else {
      StatusLog(("MQTT: connected to the broker " + Endpoint(settings_) + ".").c_str());
    }
    told_outage_ = false;
    return true;
  }

  // Skips 0, which MQTT does not allow as a packet id, and ids still in flight. After 65535 it
  // wraps to 1. The counter carries over from one session to the next.
  uint16_t NextPacketId() {
    do {
      next_id_ = static_cast<uint16_t>(next_id_ + 1);
    } while (next_id_ == 0 || inflight_.count(next_id_));
    return next_id_;
  }

  // Runs while the connection holds. Empty when it ended on purpose (stop, new
  // settings); otherwise why it was lost.
  std::string Session() {
    std::string error;
    inflight_.clear();
    int64_t last_fetched = 0;
    std::vector<int64_t> acked, written_qos0;
    DWORD first_ack = 0;
    DWORD last_write = GetTickCount();
    // Starts kBusyMs in the past, so the first wake is not taken for a busy spell.
    DWORD last_records = last_write - kBusyMs;
    DWORD ping_sent = 0;
    bool ping_outstanding = false;
    bool more = true;
    // A snapshot: when settings_ no longer equals it, the session ends.
    const MqttSettings session = settings_;
    const std::string status_topic = MqttStatusTopic(session, station_);
    const std::string command_filter = MqttCommandFilter(session, station_);
    std::map<int, std::string> topics;  // per slot, expanded once
    bool readable = true;

    // Removal failures are logged but the ids are dropped anyway. Those records stay in the outbox
    // and are sent again in a later session.
    auto remove_acked = [&] {
      if (acked.empty()) return;
      std::string why;
      if (!outbox_.Remove(acked, &why)) StatusLog(("MQTT: the outbox could not be updated (" + why + ").").c_str());
      acked.clear();
    };

    // Tracked with record id 0, so its PUBACK frees the packet id but removes no record.
    const uint16_t online_id = NextPacketId();
    inflight_[online_id] = 0;
    link_.Write(MqttEncodePublish(status_topic, "online", 1, true, false, online_id), &error);
    if (!command_filter.empty()) {
      // The SUBSCRIBE's id is not tracked; its SUBACK is recognised by its type.
      link_.Write(MqttEncodeSubscribe(NextPacketId(), {{command_filter, 1}}), &error);
    } else if (!session.command_ports.empty()) {
      StatusLog("MQTT: commands from the broker need the port ($PORT or $COMPORT) in the topic; none are taken.");
    }

    for (;;) {
      if (Stopping()) {
        // A clean end: a retained "offline" replaces the will, and the link is pumped for up to 1
        // s, waking at least every 50 ms, until the queued bytes leave.
        link_.Write(MqttEncodePublish(status_topic, "offline", 0, true, false, 0), &error);
        link_.Write(MqttEncodeDisconnect(), &error);
        std::string ignored;
        const DWORD until = GetTickCount() + 1000;
        while (link_.Unsent() && static_cast<long>(until - GetTickCount()) > 0 && link_.Pump(&ignored, &error))
          WaitForSingleObject(link_.event(), 50);
        remove_acked();
        return "";
      }
      LookAtSettings();
      // New settings end the session with an empty reason, so Run reconnects at once. last_fetched
      // starts at 0 each session, so unacknowledged records are fetched and sent again.
      if (settings_ != session) {
        link_.Write(MqttEncodePublish(status_topic, "offline", 0, true, false, 0), &error);
        link_.Write(MqttEncodeDisconnect(), &error);
        std::string ignored;
        link_.Pump(&ignored, &error);
        remove_acked();
        return "";
      }

      // Fill the window from the outbox, oldest first.
      wake_pending_ = false;
      while (more && inflight_.size() < kWindow && link_.Unsent() < kUnsentMax) {
        std::vector<OutboxRecord> records;
        std::string why;
        // With 1000 in flight, room is min(256, 24) = 24.
        const size_t room = std::min(kFetch, kWindow - inflight_.size());
        if (!outbox_.Fetch(last_fetched, room, &records, &why)) {
          StatusLog(("MQTT: the outbox cannot be read (" + why + ").").c_str());
          more = false;
          break;
        }
        // A short batch means the outbox is drained for now. A PUBACK or a wake sets more again.
        if (records.size() < room) more = false;
        for (const OutboxRecord& r : records) {
          std::string& topic = topics[r.slot];
          // Each slot's topic is expanded once per session.
          if (topic.empty()) topic = MqttExpandTopic(session.topic, station_, r.port, r.slot);
          const std::string payload = session.json ? MqttJsonPayload(station_, r) : r.data;
          // QoS 1 records are tracked by packet id until their PUBACK. QoS 0 records wait in
          // written_qos0 until their bytes have left.
          if (session.qos == 1) {
            const uint16_t id = NextPacketId();
            inflight_[id] = r.id;
            link_.Write(MqttEncodePublish(topic, payload, 1, session.retain, false, id), &error);
          } else {
            link_.Write(MqttEncodePublish(topic, payload, 0, session.retain, false, 0), &error);
            written_qos0.push_back(r.id);
          }
          // The id is passed to the next Fetch as the point reached.
          last_fetched = r.id;
        }
        // A write counts as activity, which delays the ping. last_records drives the gathering
        // below.
        if (!records.empty()) last_write = last_records = GetTickCount();
      }

      std::string received;
      // Acknowledgements that came just before a close still count.
      const bool open = link_.Pump(&received, &error, readable);
      // QoS 0 records count as delivered once the link is open and has nothing unsent.
      if (open && link_.Unsent() == 0 && !written_qos0.empty()) {
        if (acked.empty()) first_ack = GetTickCount();
        acked.insert(acked.end(), written_qos0.begin(), written_qos0.end());
        written_qos0.clear();
      }
      decoder_.Feed(received.data(), received.size());
      for (;;) {
        MqttPacket packet;
        std::string why;
        const MqttDecodeStatus status = decoder_.Next(&packet, &why);
        if (status == MqttDecodeStatus::kNeedMore) break;
        if (status == MqttDecodeStatus::kMalformed) {
          remove_acked();
          return "the broker " + Endpoint(session) + " sent a malformed packet (" + why + ")";
        }
        // Any packet from the broker shows it is alive, so an outstanding ping is settled.
        ping_outstanding = false;
        switch (packet.type) {
          case MqttPacketType::kPuback: {
            auto it = inflight_.find(packet.packet_id);
            // Ids not in flight, such as a repeated PUBACK, are ignored.
            if (it == inflight_.end()) break;
            if (it->second > 0) {
              if (acked.empty()) first_ack = GetTickCount();
              acked.push_back(it->second);
            }
            inflight_.erase(it);
            more = true;
            break;
          }
          case MqttPacketType::kPublish:
            Command(session, packet);
            // Only QoS 1 commands are acknowledged here.
            if (packet.qos == 1) link_.Write(MqttEncodePuback(packet.packet_id), &error);
            break;
          case MqttPacketType::kSuback:
            // 0x80 is the failure code in an MQTT 3.1.1 SUBACK.
            if (!packet.granted.empty() && packet.granted[0] == 0x80)
              StatusLog(("MQTT: the broker refused the subscription to " + command_filter +
                         "; no commands reach the ports.").c_str());
            else
              TraceEvent("MQTT", "subscribed " + command_filter);
            break;
          default:
            break;
        }
      }
      // Checked after decoding, so acknowledgements read before the close still remove their
      // records.
      if (!open) {
        remove_acked();
        return "lost the connection to the broker " + Endpoint(session) + ": " + error;
      }
      if (acked.size() >= kRemoveBatch || (!acked.empty() && GetTickCount() - first_ack >= kRemoveDelayMs))
        remove_acked();
      ReportDropped();

      const DWORD now = GetTickCount();
      // A ping unanswered for more than 30 s ends the session.
      if (ping_outstanding && now - ping_sent > kKeepAliveS * 1000u) {
        remove_acked();
        return "the broker " + Endpoint(session) + " stopped answering";
      }
      // Pings after 15 s without writes, half the keep-alive. continue pumps the PINGREQ out at
      // once.
      if (!ping_outstanding && now - last_write >= kKeepAliveS * 500u) {
        link_.Write(MqttEncodePingreq(), &error);
        ping_outstanding = true;
        ping_sent = last_write = now;
        continue;
      }
      // With room left and records possibly waiting, the loop goes round again without sleeping.
      if (more && inflight_.size() < kWindow && link_.Unsent() < kUnsentMax) continue;
      // Acknowledgements waiting shorten the sleep to 50 ms, so the removal delay is kept.
      DWORD wait = acked.empty() ? 1000 : kRemoveDelayMs;
      HANDLE handles[] = {stop_, wake_, link_.event()};
      const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, wait);
      readable = woke == WAIT_OBJECT_0 + 2 || woke == WAIT_TIMEOUT;
      if (woke == WAIT_OBJECT_0 + 1) {
        more = true;
        // If records were written less than 5 ms ago, waits up to 10 ms (or until stop) so the
        // next records gather into one send.
        if (GetTickCount() - last_records < kBusyMs) WaitForSingleObject(stop_, kGatherMs);
      }
    }
  }

  // Finds the first slot whose command topic equals the publish topic, checks that the slot is
  // listed for commands, then hands the text to the command writer.
  void Command(const MqttSettings& session, const MqttPacket& packet) {
    int slot = 0;
    for (int s = kFirstComSlot; s <= kLastComSlot && !slot; ++s)
      if (MqttCommandTopic(session, station_, s) == packet.topic) slot = s;
    if (!slot) {
      StatusLog(("MQTT: a command on " + packet.topic + " was not taken: it names no COM port.").c_str());
      return;
    }
    const std::string port = GetDeviceDisplayName(slot);
    if (!MqttPortListed(session.command_ports, slot)) {
      StatusLog(("MQTT: a command for " + port +
                 " was refused: commands from the broker are not switched on for this port "
                 "(Output > Network (MQTT)).").c_str());
      return;
    }
    commands_.Queue(slot, packet.payload);
  }

  std::string outbox_path_;
  HANDLE wake_ = nullptr;
  HANDLE stop_ = nullptr;
  Outbox outbox_;
  MqttSettings settings_;
  bool loaded_ = false;
  std::atomic<bool> reload_now_{false};
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> stopping_{false};
  sqlite3* settings_db_ = nullptr;
  int64_t dropped_untold_ = 0;
  bool drop_told_ = false;
  DWORD drop_told_at_ = 0;
  bool read_failed_ = false;
  DWORD last_look_ = 0;
  std::string station_;
  std::string told_problem_;
  bool told_outage_ = false;
  MqttLink link_;
  MqttDecoder decoder_;
  // Maps a packet id to the outbox record id it carries; 0 marks the status publish.
  std::map<uint16_t, int64_t> inflight_;
  uint16_t next_id_ = 0;
  CommandWriter commands_;
};

// Never destroyed: at exit its thread may still be finishing a look at the settings or a
// send, and must not find its members gone under it.
NetworkOutput& g_network = *new NetworkOutput;

}  // namespace

void StartNetworkOutput(const std::string& database_path) { g_network.Start(database_path); }
void StopNetworkOutput() { g_network.Stop(); }
void CloseNetworkOutbox() { g_network.CloseOutbox(); }
void NetworkSettingsChanged() { g_network.SettingsChanged(); }

// Uses the configured station name, or the computer's name when none is set, passed through
// MqttTopicLevel.
std::string MqttStationName(const MqttSettings& settings) {
  return MqttTopicLevel(settings.station.empty() ? ComputerName() : settings.station);
}

// Uses its own link with no will. The "-test" suffix keeps its client id apart from the running
// session's, so the test does not take over that session's id. The stop event cancels it.
std::string TestMqttConnection(const MqttSettings& settings) {
  if (settings.host.empty()) return "Name the broker's host first.";
  MqttLink link;
  link.SetCancelEvent(g_network.StopEvent());
  std::string why;
  const std::string where = Endpoint(settings);
  if (!link.Connect(settings.host, settings.port, settings.tls, settings.ca_file, kConnectTimeoutMs, &why))
    return "Cannot reach the broker " + where + ": " + why + ".";
  MqttConnectOptions options;
  const std::string station = MqttStationName(settings);
  options.client_id = (settings.client_id.empty() ? "serimux-" + station : settings.client_id) + "-test";
  options.has_username = !settings.username.empty();
  options.username = settings.username;
  options.has_password = options.has_username && !settings.password.empty();
  options.password = settings.password;
  if (!link.Write(MqttEncodeConnect(options), &why)) return "The broker " + where + ": " + why + ".";
  MqttDecoder decoder;
  const DWORD start = GetTickCount();
  // Polls for up to 10 s, waiting at most 200 ms between pumps.
  while (GetTickCount() - start < static_cast<DWORD>(kConnectTimeoutMs)) {
    std::string received;
    // A broker that refuses sends its CONNACK and closes at once: what came before the
    // close is read first.
    const bool open = link.Pump(&received, &why);
    decoder.Feed(received.data(), received.size());
    MqttPacket packet;
    std::string bad;
    const MqttDecodeStatus status = decoder.Next(&packet, &bad);
    if (status == MqttDecodeStatus::kMalformed) return "The broker " + where + " sent a malformed packet: " + bad + ".";
    if (status == MqttDecodeStatus::kPacket) {
      if (packet.type != MqttPacketType::kConnack) return "The broker " + where + " did not answer as an MQTT broker.";
      if (packet.return_code != 0)
        return "The broker " + where + " refused the connection: " + MqttConnackText(packet.return_code) + ".";
      // A clean DISCONNECT; one pump sends it before the link is destroyed.
      link.Write(MqttEncodeDisconnect(), &why);
      link.Pump(&received, &why);
      return std::string("Connected to the broker ") + where + (settings.tls ? " over TLS" : "") +
             ": it accepted this station.";
    }
    if (!open) return "The broker " + where + " ended the connection: " + why + ".";
    HANDLE stop = g_network.StopEvent();
    HANDLE handles[] = {link.event(), stop};
    // Before Start the stop event is null, and only the link's event is waited on. The link comes
    // first, so WAIT_OBJECT_0 + 1 means stop.
    if (WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, 200) == WAIT_OBJECT_0 + 1)
      return "Serimux is ending: the test stopped.";
  }
  return "The broker " + where + " did not answer in time.";
}

// Seals the password with DPAPI in machine scope, so any account on this computer can unseal it.
// No prompt may appear. Each output buffer is copied and then freed with LocalFree.
MqttSecretCodec MachineSecretCodec() {
  MqttSecretCodec codec;
  codec.protect = [](const std::string& clear, std::string* sealed) {
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Serimux MQTT", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out))
      return false;
    sealed->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
  };
  codec.unprotect = [](const std::string& sealed, std::string* clear) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    // No scope flag is needed here, because the sealed blob records its own scope.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    clear->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
  };
  return codec;
}
