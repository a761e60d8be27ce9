// One connection to the broker: TCP over Winsock, optionally TLS through Schannel with
// the server's certificate checked against the Windows store or the user's CA file.
// Used by one thread; the connect and the TLS handshake block (with a timeout), the
// session after them does not: Pump sends what it can and takes what has arrived.
#pragma once

#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <string>

class MqttLink {
 public:
  MqttLink() = default;
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Connects within timeout_ms; with tls, completes the handshake and checks the server's
  // certificate for host: against the certificates of ca_file when it is named, against
  // the Windows store otherwise. False with the reason in *error ("connection refused",
  // "the server's certificate was not issued by a trusted authority ...").
  bool Connect(const std::string& host, int port, bool tls, const std::string& ca_file,
               int timeout_ms, std::string* error);
  void Close();
  // An event that, once set, makes a connect or handshake under way give up at once.
  void SetCancelEvent(HANDLE cancel) { cancel_ = cancel; }
  bool connected() const { return socket_ != INVALID_SOCKET; }

  // Queues bytes to send (encrypted first with TLS).
  bool Write(const std::string& bytes, std::string* error);
  // Sends what the socket takes now and, when readable (the event fired, or nothing is
  // known), reads what has arrived, appending the plain bytes to *received. False when
  // the connection is lost (*error says why). Under Wine every socket call is a server
  // call: a caller that knows the event did not fire saves the reads.
  bool Pump(std::string* received, std::string* error, bool readable = true);
  // Bytes queued but not yet taken by the socket.
  size_t Unsent() const { return out_.size() - out_start_; }
  // Signalled when the socket has something to read, room to write, or closed.
  HANDLE event() const { return event_; }

 private:
  bool Handshake(const std::string& host, int timeout_ms, std::string* error);
  bool CheckCertificate(const std::string& host, const std::string& ca_file, std::string* error);
  bool Decrypt(std::string* received, std::string* error);
  bool SendBlocking(const char* data, size_t length, int timeout_ms, std::string* error);

  bool WaitSocket(bool write, int timeout_ms);

  HANDLE cancel_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  HANDLE event_ = nullptr;
  bool tls_ = false;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool have_credentials_ = false;
  bool have_context_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string raw_in_;  // received, not yet decrypted
  std::string out_;     // on its way to the socket
  size_t out_start_ = 0;
};

// Winsock for the process; true once it is ready.
bool StartWinsock();
// The text of a Winsock or SSPI error code.
std::string NetworkErrorText(long code);
