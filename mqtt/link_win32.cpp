/*
 * Carries a client's bytes to a broker over a nonblocking TCP socket, optionally wrapped in
 * Schannel TLS. Connect resolves the host and tries each address with a time-limited nonblocking
 * connect. For TLS it then runs Handshake and CheckCertificate, and finally binds an event to the
 * socket for read, write and close. After that, Write only queues bytes in out_ (encrypted under
 * TLS), and Pump sends what the socket takes, reads what came and decrypts it through raw_in_.
 * Close releases everything; it runs before each Connect and after each failure, so one link
 * object can be connected again.
 */
#include "mqtt/link_win32.h"

#include <ws2tcpip.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

// The SSL policy's flag for an authority the store does not know; wininet.h has it,
// and nothing else of wininet is wanted here.
#ifndef SECURITY_FLAG_IGNORE_UNKNOWN_CA
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#endif

namespace {

// Pump reads into a stack buffer of this size; a read that fills it means more may be waiting.
constexpr size_t kReceiveChunk = 64 * 1024;

// Strips the trailing line break, spaces and final period that system message texts end with.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

// The certificates of a CA file: PEM (one or more "BEGIN CERTIFICATE" blocks) or DER.
HCERTSTORE LoadCaFile(const std::string& path, std::string* error) {
  // The whole file is read into memory before any parsing.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the CA file " + path + " cannot be read";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) {
    *error = "no certificate store: " + NetworkErrorText(static_cast<long>(GetLastError()));
    return nullptr;
  }
  int added = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t at = 0;
  // Each BEGIN..END block is decoded separately; a block that fails to decode or add is skipped,
  // and the search goes on from its end marker.
  while ((at = text.find(begin, at)) != std::string::npos) {
    const size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = text.substr(at, stop + end.size() - at);
    DWORD size = 0;
    // The first call only reports the decoded size; the second call fills the buffer.
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             nullptr, &size, nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        ++added;
    }
    at = stop;
  }
  // When no PEM block was added, the whole file is tried as a single DER certificate. An empty
  // file reaches the error below.
  if (added == 0 && !text.empty() &&
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                       reinterpret_cast<const BYTE*>(text.data()),
                                       static_cast<DWORD>(text.size()), CERT_STORE_ADD_ALWAYS, nullptr))
    ++added;
  // On success the caller owns the store and must close it with CertCloseStore.
  if (added == 0) {
    CertCloseStore(store, 0);
    *error = "the CA file " + path + " holds no certificate";
    return nullptr;
  }
  return store;
}

// Whether the certificate names the address host (an IPv4 literal) among its
// subjectAltName entries. Wine's SSL policy matches DNS names only, where Windows also
// takes an address, so an address is checked here.
bool NamesAddress(PCCERT_CONTEXT cert, const std::string& host) {
  in_addr address{};
  // Only IPv4 literals are checked; a host name or an IPv6 address gives false, so the name
  // mismatch stays an error.
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG has the decoder allocate names with LocalAlloc, which is why LocalFree
  // releases it below.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    // inet_pton wrote the address in network order, the same order in which the certificate stores
    // its four bytes.
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == 4 &&
            memcmp(e.IPAddress.pbData, &address, 4) == 0;
  }
  LocalFree(names);
  return found;
}

// Converts UTF-8 to UTF-16. s.size()+1 units are always enough, since a string never needs more
// UTF-16 units than UTF-8 bytes. n counts the terminator, hence n - 1; a failed conversion gives
// an empty string.
std::wstring Wide(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return w;
}

}  // namespace

// call_once runs WSAStartup once per process and remembers its result for every later call.
bool StartWinsock() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// This also receives getaddrinfo results and SECURITY_STATUS values; a negative status is printed
// as its unsigned 32-bit pattern.
std::string NetworkErrorText(long code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "no answer (timed out)";
    case WSAEHOSTUNREACH: return "host unreachable";
    case WSAENETUNREACH: return "network unreachable";
    case WSAECONNRESET: return "connection reset by the broker";
    case WSAHOST_NOT_FOUND: return "host name not found";
    default: break;
  }
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = text ? Trim(text) : "";
  if (text) LocalFree(text);
  char number[32];
  snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
  // Example: code 5 gives the system's text followed by " (error 0x00000005)", or the bracketed
  // number alone when the system has no text.
  return out.empty() ? number : out + " (" + number + ")";
}

MqttLink::~MqttLink() { Close(); }

// Waits until the socket may be read (or written), in short steps so that a cancel is
// seen at once; false on timeout or cancel.
bool MqttLink::WaitSocket(bool write, int timeout_ms) {
  // The tick difference is unsigned, so it stays correct when GetTickCount wraps.
  const DWORD start = GetTickCount();
  for (;;) {
    // cancel_ is polled before each select step of at most 100 ms.
    if (cancel_ && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return false;
    const long left = timeout_ms - static_cast<long>(GetTickCount() - start);
    if (left <= 0) return false;
    const long step = std::min<long>(left, 100);
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(socket_, &set);
    FD_SET(socket_, &failed);
    timeval tv{0, static_cast<long>(step * 1000)};
    // For writing, the except set is watched too: on Windows a failed nonblocking connect is
    // reported there rather than as writable. The caller then reads SO_ERROR. A select error (-1)
    // gives false.
    const int n = write ? select(0, nullptr, &set, &failed, &tv) : select(0, &set, nullptr, nullptr, &tv);
    if (n != 0) return n > 0;
  }
}

// Every field is reset, so calling this again, including from the destructor, does nothing
// further.
void MqttLink::Close() {
  if (have_context_) DeleteSecurityContext(&context_);
  if (have_credentials_) FreeCredentialsHandle(&credentials_);
  have_context_ = have_credentials_ = false;
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  raw_in_.clear();
  out_.clear();
  out_start_ = 0;
  tls_ = false;
}

bool MqttLink::Connect(const std::string& host, int port, bool tls, const std::string& ca_file,
                       int timeout_ms, std::string* error) {
  Close();
  if (!StartWinsock()) {
    *error = "Winsock could not be started";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo returns a Winsock error code directly, which NetworkErrorText maps.
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    *error = NetworkErrorText(rc);
    return false;
  }
  std::string last = "no address";
  // The loop stops at the first address that connects, because socket_ then becomes valid.
  for (addrinfo* a = found; a && socket_ == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      // socket_ is set only so that WaitSocket selects on s. It is cleared again so that the loop
      // condition stays open until success is decided below.
      socket_ = s;
      const bool writable = WaitSocket(true, timeout_ms);
      socket_ = INVALID_SOCKET;
      int so_error = 0;
      int len = sizeof so_error;
      // Once select has returned, SO_ERROR holds the outcome of the pending connect.
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
      if (writable && so_error == 0) {
        rc = 0;
      } else {
        // The socket's own error comes first, then a cancel, otherwise a timeout; the last
        // address's text is what the caller sees.
        last = so_error ? NetworkErrorText(so_error)
                        : (cancel_ && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0)
                              ? std::string("cancelled")
                              : NetworkErrorText(WSAETIMEDOUT);
        rc = SOCKET_ERROR;
      }
    } else if (rc == SOCKET_ERROR) {
      last = NetworkErrorText(WSAGetLastError());
    }
    // A connect that succeeds at once (rc 0) is accepted as well.
    if (rc == 0) {
      socket_ = s;
    } else {
      closesocket(s);
    }
  }
  freeaddrinfo(found);
  if (socket_ == INVALID_SOCKET) {
    *error = last;
    return false;
  }
  BOOL nodelay = TRUE;  // a record is one small packet: it goes out now, not with the next
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
  if (tls) {
    tls_ = true;
    // On failure, Close frees the credentials and context acquired so far.
    if (!Handshake(host, timeout_ms, error) || !CheckCertificate(host, ca_file, error)) {
      Close();
      return false;
    }
  }
  // Pump resets this event with WSAEnumNetworkEvents; it is bound only after the handshake has
  // finished.
  event_ = WSACreateEvent();
  if (!event_ || WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    *error = NetworkErrorText(WSAGetLastError());
    Close();
    return false;
  }
  return true;
}

// Loops over partial sends. Each stall waits up to timeout_ms anew, so the total time can exceed
// it.
bool MqttLink::SendBlocking(const char* data, size_t length, int timeout_ms, std::string* error) {
  while (length > 0) {
    int n = send(socket_, data, static_cast<int>(length), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        *error = NetworkErrorText(WSAGetLastError());
        return false;
      }
      if (!WaitSocket(true, timeout_ms)) {
        *error = NetworkErrorText(WSAETIMEDOUT);
        return false;
      }
      continue;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The client side of the TLS handshake, the socket still in blocking use. Schannel
// checks nothing of the certificate here (manual validation): CheckCertificate does,
// so that a CA file can stand in for the Windows store.
bool MqttLink::Handshake(const std::string& host, int timeout_ms, std::string* error) {
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // TLS 1.2: what every broker offers, and no post-handshake messages to handle.
  cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // Manual validation defers all certificate checks to CheckCertificate; no client certificate is
  // offered.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  SECURITY_STATUS st = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                                 SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
                                                 nullptr, &credentials_, nullptr);
  if (st != SEC_E_OK) {
    *error = "TLS is not available: " + NetworkErrorText(st);
    return false;
  }
  have_credentials_ = true;
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
  std::string in;
  bool first = true;
  // A tick deadline; below, deadline - now cast to long turns negative once it has passed.
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms);
  for (;;) {
    SecBuffer in_buffers[2] = {};
    in_buffers[0].BufferType = SECBUFFER_TOKEN;
    in_buffers[0].pvBuffer = in.empty() ? nullptr : &in[0];
    in_buffers[0].cbBuffer = static_cast<unsigned long>(in.size());
    in_buffers[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    DWORD got = 0;
    // The first call has no context and no input and creates context_; later calls feed it the
    // bytes gathered in `in`.
    st = InitializeSecurityContextA(&credentials_, first ? nullptr : &context_,
                                    const_cast<char*>(host.c_str()), wanted, 0, 0,
                                    first ? nullptr : &in_desc, 0, first ? &context_ : nullptr,
                                    &out_desc, &got, nullptr);
    // Close deletes the context only when this flag says it was created.
    if (first && (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_OK)) have_context_ = true;
    first = false;
    // Any token Schannel produced is sent before the status is judged, so an error alert also
    // reaches the broker.
    if (out_buffer.pvBuffer && out_buffer.cbBuffer) {
      const bool sent = SendBlocking(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer,
                                     timeout_ms, error);
      FreeContextBuffer(out_buffer.pvBuffer);
      if (!sent) return false;
    }
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      // Keep what we have and read more.
    } else if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED) {
      // SECBUFFER_EXTRA counts unconsumed bytes at the end of the input. Example: with 300 bytes
      // in and 40 extra, the last 40 are kept for the next call.
      if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer)
        in = in.substr(in.size() - in_buffers[1].cbBuffer);
      else
        in.clear();
      if (st == SEC_E_OK) {
        raw_in_ = in;  // application data that came with the last handshake message
        break;
      }
      // Leftover bytes are processed before reading from the socket again.
      if (!in.empty()) continue;
    } else {
      *error = "the TLS handshake failed: " + NetworkErrorText(st);
      return false;
    }
    const long left = static_cast<long>(deadline - GetTickCount());
    if (left <= 0 || !WaitSocket(false, static_cast<int>(left))) {
      *error = "the TLS handshake got no answer in time";
      return false;
    }
    char chunk[16 * 1024];
    const int n = recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *error = n == 0 ? "the broker closed the connection during the TLS handshake"
                      : "the TLS handshake failed: " + NetworkErrorText(WSAGetLastError());
      return false;
    }
    in.append(chunk, static_cast<size_t>(n));
  }
  // The header, trailer and maximum message sizes that Write needs.
  st = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (st != SEC_E_OK) {
    *error = "TLS: " + NetworkErrorText(st);
    return false;
  }
  return true;
}

bool MqttLink::CheckCertificate(const std::string& host, const std::string& ca_file, std::string* error) {
  PCCERT_CONTEXT server = nullptr;
  // Schannel returns the server's certificate with its own reference, which is released at the
  // end.
  SECURITY_STATUS st = QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
  if (st != SEC_E_OK || !server) {
    *error = "the broker sent no certificate";
    return false;
  }
  HCERTSTORE ca = nullptr;
  if (!ca_file.empty() && !(ca = LoadCaFile(ca_file, error))) {
    CertFreeCertificateContext(server);
    return false;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool ok = false;
  // Without a CA file, the chain is built with the certificates the server sent as the extra
  // store; with one, with the file's store.
  if (!CertGetCertificateChain(nullptr, server, nullptr, ca ? ca : server->hCertStore, &para, 0,
                               nullptr, &chain)) {
    *error = "the broker's certificate chain cannot be built: " +
             NetworkErrorText(static_cast<long>(GetLastError()));
  } else {
    // With a CA file, the chain must end in one of its certificates; the Windows store
    // does not know that authority, which is the one fault then allowed.
    bool root_from_file = false;
    // The last element of the first simple chain is its root, which is looked up among the file's
    // certificates.
    if (ca && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      PCCERT_CONTEXT match = CertFindCertificateInStore(ca, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                        root, nullptr);
      if (match) {
        root_from_file = true;
        CertFreeCertificateContext(match);
      }
    }
    std::wstring name = Wide(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The unknown-authority fault is ignored only when that root came from the CA file.
    ssl.fdwChecks = root_from_file ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
    ssl.pwszServerName = &name[0];
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    if (root_from_file) policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // A name mismatch is accepted only when the host is an IPv4 address named in subjectAltName;
    // every other status other than zero is refused.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      *error = "the broker's certificate cannot be checked";
    } else if (status.dwError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
               status.dwError == static_cast<DWORD>(CERT_E_CHAINING)) {
      *error = ca ? "the broker's certificate was not issued by the authority of the CA file " + ca_file
                  : "the broker's certificate was not issued by an authority this computer trusts "
                    "(name the authority's certificate as the CA file)";
    } else if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) && NamesAddress(server, host)) {
      ok = true;
    } else if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
      *error = "the broker's certificate is not made out to " + host;
    } else if (status.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) {
      *error = "the broker's certificate has expired or is not valid yet";
    } else if (status.dwError) {
      *error = "the broker's certificate was refused: " + NetworkErrorText(static_cast<long>(status.dwError));
    } else {
      ok = true;
    }
    CertFreeCertificateChain(chain);
  }
  if (ca) CertCloseStore(ca, 0);
  CertFreeCertificateContext(server);
  return ok;
}

// Only queues bytes; Pump sends them.
bool MqttLink::Write(const std::string& bytes, std::string* error) {
  if (socket_ == INVALID_SOCKET) {
    *error = "not connected";
    return false;
  }
  // A queue that was sent in full is emptied before appending, so it does not keep growing.
  if (out_start_ > 0 && out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
  }
  if (!tls_) {
    out_ += bytes;
    return true;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    // Plaintext is split into records of at most cbMaximumMessage. Example: with a maximum of
    // 16384, 40000 bytes become 16384, 16384 and 7232.
    const size_t n = std::min<size_t>(bytes.size() - at, sizes_.cbMaximumMessage);
    std::string message(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
    memcpy(&message[sizes_.cbHeader], bytes.data() + at, n);
    SecBuffer buffers[4] = {};
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &message[0]};
    buffers[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, &message[sizes_.cbHeader]};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &message[sizes_.cbHeader + n]};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS st = EncryptMessage(&context_, 0, &desc, 0);
    if (st != SEC_E_OK) {
      *error = "TLS: " + NetworkErrorText(st);
      return false;
    }
    // The sizes EncryptMessage wrote back are used rather than message.size(), since the trailer
    // it writes can be shorter than cbTrailer.
    out_.append(message.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    at += n;
  }
  return true;
}

// Decrypts every complete record held in raw_in_; an incomplete one stays there until more bytes
// come.
bool MqttLink::Decrypt(std::string* received, std::string* error) {
  while (!raw_in_.empty()) {
    SecBuffer buffers[4] = {};
    buffers[0] = {static_cast<unsigned long>(raw_in_.size()), SECBUFFER_DATA, &raw_in_[0]};
    // DecryptMessage needs four buffers: one for input, then header, data, trailer or extra on
    // output.
    buffers[1].BufferType = buffers[2].BufferType = buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS st = DecryptMessage(&context_, &desc, 0, nullptr);
    if (st == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (st == SEC_I_CONTEXT_EXPIRED) {
      *error = "the broker closed the TLS session";
      return false;
    }
    if (st != SEC_E_OK) {
      *error = "TLS: " + NetworkErrorText(st);
      return false;
    }
    std::string extra;
    for (SecBuffer& b : buffers) {
      // The data buffer points into raw_in_, where decryption happened in place, so it is copied
      // before the swap below.
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) received->append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer)
        extra.assign(raw_in_.data() + raw_in_.size() - b.cbBuffer, b.cbBuffer);
    }
    // The extra bytes become the new input. When there are none, raw_in_ turns empty and the loop
    // ends.
    raw_in_.swap(extra);
  }
  return true;
}

bool MqttLink::Pump(std::string* received, std::string* error, bool readable) {
  if (socket_ == INVALID_SOCKET) {
    *error = "not connected";
    return false;
  }
  WSANETWORKEVENTS events{};
  // Only on a readable wake are the events read. This also tells whether FD_READ or FD_CLOSE
  // fired.
  if (readable) WSAEnumNetworkEvents(socket_, event_, &events);  // resets the event
  // Application data may have come with the handshake's last message.
  if (tls_ && !raw_in_.empty() && !Decrypt(received, error)) return false;
  // Sends until the socket would block; the rest stays queued for the next call.
  while (out_start_ < out_.size()) {
    const int n = send(socket_, out_.data() + out_start_, static_cast<int>(out_.size() - out_start_), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) break;
      *error = NetworkErrorText(WSAGetLastError());
      return false;
    }
    out_start_ += static_cast<size_t>(n);
  }
  if (out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
  } else if (out_start_ > (1u << 20)) {
    out_.erase(0, out_start_);
    out_start_ = 0;
  }
  // Without news of data (FD_READ is posted again after each recv while data waits)
  // there is nothing to read.
  bool more = readable && (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
  while (more) {
    char chunk[kReceiveChunk];
    const int n = recv(socket_, chunk, sizeof chunk, 0);
    // A zero-byte recv is the broker's orderly close.
    if (n == 0) {
      *error = "the broker closed the connection";
      return false;
    }
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) break;
      *error = NetworkErrorText(WSAGetLastError());
      return false;
    }
    if (tls_) {
      raw_in_.append(chunk, static_cast<size_t>(n));
      if (!Decrypt(received, error)) return false;
    } else {
      received->append(chunk, static_cast<size_t>(n));
    }
    // What is left after a read that filled the chunk is read at once; otherwise the
    // event is posted again if more came (a recv re-enables FD_READ), which saves the
    // read that would only say "would block".
    more = static_cast<size_t>(n) == sizeof chunk;
  }
  // FD_CLOSE is handled after reading, so data that arrived before the close is already in
  // received when false is returned.
  if (events.lNetworkEvents & FD_CLOSE) {
    *error = events.iErrorCode[FD_CLOSE_BIT] ? NetworkErrorText(events.iErrorCode[FD_CLOSE_BIT])
                                             : "the broker closed the connection";
    return false;
  }
  return true;
}
