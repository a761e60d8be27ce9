/*
 * Starts and drives host programs for the MQTT tests. Spawn launches each program with
 * posix_spawnp in a process group of its own, with standard input from /dev/null and standard
 * output and error appended to one file. HostProcess, RunHost, Broker, Subscriber and Publish all
 * build on Spawn. Broker writes a mosquitto.conf into its directory, takes a port from FreeTcpPort
 * and starts mosquitto, polling until a TCP connect succeeds. Subscriber runs mosquitto_sub with a
 * fixed line format into a file and parses that file, and a probe topic subscribed beside the
 * filter tells it when the subscription holds.
 */
#include "harness/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

// Spawn builds the child's environment from this list of the parent's variables.
extern char** environ;

namespace wine {
namespace {

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates, so the file holds exactly text afterwards, created when absent.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns the child's pid, or -1 when posix_spawnp fails. Descriptor 0 reads /dev/null so the
// child never waits for input, and descriptor 2 is a copy of 1, so both streams land in one file
// in the order written. POSIX_SPAWN_SETPGROUP with the default group 0 puts the child into a new
// process group.
int Spawn(const std::vector<std::string>& argv, const std::string& output_path,
          const std::map<std::string, std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // These pointers point into argv's strings, which must stay alive until posix_spawnp returns;
  // exec needs the closing nullptr.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The parent's variables are kept except those env names, and env's entries are then added, so
  // env replaces a variable rather than duplicating it. With PATH=/bin and HOME=/root inherited
  // and env {HOME: /tmp}, the child gets PATH=/bin and HOME=/tmp.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) vars.push_back(entry);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH, so bare names such as mosquitto or openssl are enough.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Each pair of hex digits becomes one byte, so "0a41" gives a newline followed by 'A'; a trailing
// odd digit is ignored.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Every Subscriber also subscribes to this topic; messages on it mark readiness and are left out
// of Messages().
constexpr const char* kProbeTopic = "smx-test/probe";

}  // namespace

// Throws when the program could not start, so a constructed object begins with a valid pid.
HostProcess::HostProcess(const std::vector<std::string>& argv, const std::string& output_path,
                         const std::map<std::string, std::string>& env)
    : pid_(Spawn(argv, output_path, env)) {
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

HostProcess::~HostProcess() { Kill(); }

// A child that has ended is reaped here, and pid_ becomes -1 so that Kill and later calls no
// longer signal that pid.
bool HostProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// The child is reaped after SIGKILL so that no zombie remains.
void HostProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Polls every 50 ms. With timeout_ms 120, it checks at 0, 50, 100 and 150 ms waited and then kills
// the child. An end by a signal also returns -1.
int HostProcess::Wait(int timeout_ms) {
  for (int waited = 0; pid_ >= 0; waited += 50) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (waited >= timeout_ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill();
  return -1;
}

void HostProcess::Terminate() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // Up to 100 polls 50 ms apart, about five seconds, before Kill ends it by force; Kill does
  // nothing when Running has already reaped it.
  for (int i = 0; i < 100 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Kill();
}

// The output goes to a fresh file from mkstemp. The descriptor is closed at once because Spawn
// reopens the path for the child. The file is removed whatever the outcome.
int RunHost(const std::vector<std::string>& argv, std::string* output) {
  char path[] = "/tmp/smx-host-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const int pid = Spawn(argv, path);
  int status = 0;
  // Blocks until the child ends, so the file is complete before Slurp reads it.
  if (pid > 0) waitpid(pid, &status, 0);
  if (output) *output = Slurp(path);
  unlink(path);
  if (pid < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname reports; the socket
// is closed so the broker can bind that port.
int FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TestCertificates MakeCertificates(const std::string& dir, const std::string& name) {
  TestCertificates c{dir + "/" + name + "-ca.crt", dir + "/" + name + "-server.crt", dir + "/" + name + "-server.key"};
  const std::string ca_key = dir + "/" + name + "-ca.key", csr = dir + "/" + name + "-server.csr";
  const std::string ext = dir + "/" + name + "-server.ext";
  WriteText(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                 "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", c.ca, "-days", "2",
       "-subj", "/CN=Serimux test CA " + name},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", c.ca, "-CAkey", ca_key, "-CAcreateserial", "-out", c.cert,
       "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    std::string out;
    if (RunHost(step, &out) != 0) throw std::runtime_error("openssl failed: " + out);
  }
  return c;
}

// port_ is set in the initialiser list, so it exists before the configuration text that names it.
Broker::Broker(const std::string& dir, Options options) : dir_(dir), options_(std::move(options)), port_(FreeTcpPort()) {
  std::string conf = "listener " + std::to_string(port_) + " 127.0.0.1\nmax_queued_messages 1000000\n";
  // Each message to a subscriber goes out at once, not held back for the next.
  conf += "set_tcp_nodelay true\n";
  // Started by root, mosquitto would become the user "mosquitto", who cannot read the
  // test's files: it stays whoever runs the test.
  if (const passwd* me = getpwuid(getuid())) conf += std::string("user ") + me->pw_name + "\n";
  conf += options_.persistent ? "persistence true\npersistence_location " + dir_ + "/\nautosave_interval 1\n"
                              : "persistence false\n";
  // With TLS the single listener accepts TLS 1.2 connections using these files.
  if (options_.tls) {
    conf += "cafile " + options_.tls->ca + "\ncertfile " + options_.tls->cert + "\nkeyfile " + options_.tls->key + "\n";
    conf += "tls_version tlsv1.2\n";
  }
  // Each user is added with mosquitto_passwd -b to a file that starts empty, and a failure throws
  // with the tool's output. The file is then readable and writable by its owner only.
  if (options_.users.empty()) {
    conf += "allow_anonymous true\n";
  } else {
    const std::string passwords = dir_ + "/passwords";
    WriteText(passwords, "");
    for (const auto& [user, password] : options_.users) {
      std::string out;
      if (RunHost({"mosquitto_passwd", "-b", passwords, user, password}, &out) != 0)
        throw std::runtime_error("mosquitto_passwd failed: " + out);
    }
    chmod(passwords.c_str(), 0600);
    conf += "allow_anonymous false\npassword_file " + passwords + "\n";
  }
  WriteText(dir_ + "/mosquitto.conf", conf);
  Start();
}

Broker::~Broker() { Kill(); }

// Tries up to 200 fresh TCP connects 25 ms apart, about five seconds; a successful connect means
// the listener is up. It gives up early once mosquitto has exited, for example on a configuration
// it rejects.
bool Broker::Start() {
  process_ = std::make_unique<HostProcess>(std::vector<std::string>{"mosquitto", "-c", dir_ + "/mosquitto.conf", "-v"},
                                           dir_ + "/mosquitto.log");
  for (int i = 0; i < 200; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    if (!process_->Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Once process_ is empty this does nothing more, so the destructor can follow an explicit Kill.
void Broker::Kill() {
  if (process_) process_->Kill();
  process_.reset();
}

// mosquitto runs with -v, so this holds its verbose output along with its errors.
std::string Broker::Log() const { return Slurp(dir_ + "/mosquitto.log"); }

namespace {
// Connection arguments shared by mosquitto_sub and mosquitto_pub. -u and -P are added only for a
// non-empty user, and TLS adds the CA file so that the client can verify the broker's certificate.
std::vector<std::string> ClientArgs(const Broker& broker, const std::string& user, const std::string& password,
                                    const TestCertificates* tls) {
  std::vector<std::string> a = {"-h", "127.0.0.1", "-p", std::to_string(broker.port())};
  if (!user.empty()) a.insert(a.end(), {"-u", user, "-P", password});
  if (tls) a.insert(a.end(), {"--cafile", tls->ca});
  return a;
}
}  // namespace

// count numbers the output files, so subscribers sharing a directory write separate files. The
// format prints the topic, the retain flag, the receive time and the payload in hex on one line,
// so zeros and newlines in a payload cannot split a record.
Subscriber::Subscriber(const Broker& broker, const std::string& dir, const std::string& filter, Options options) {
  static int count = 0;
  output_ = dir + "/subscriber" + std::to_string(++count) + ".txt";
  std::vector<std::string> argv = {"mosquitto_sub", "-q", "1", "-F", "%t %r %U %x", "-t", filter, "-t", kProbeTopic};
  const std::vector<std::string> client = ClientArgs(broker, options.user, options.password, options.tls);
  argv.insert(argv.end(), client.begin(), client.end());
  if (!options.session.empty()) argv.insert(argv.end(), {"-c", "-i", options.session});
  process_ = std::make_unique<HostProcess>(argv, output_);
  // Kept so that Probe publishes with the same credentials and CA as the subscription.
  client_ = client;
  // The constructor does not throw when no probe arrives within ten seconds; ready() reports the
  // result.
  ready_ = Probe(10000);
}

// Counts occurrences of the probe topic anywhere in the file, a number that only grows as lines
// are appended.
int Subscriber::Probes() const {
  const std::string text = Slurp(output_);
  int n = 0;
  for (size_t at = 0; (at = text.find(kProbeTopic, at)) != std::string::npos; at += 1) ++n;
  return n;
}

// Publishes a probe and checks five times, 40 ms apart, for a count above the one taken at entry,
// repeating until the deadline. Comparing with before makes a later call, such as one after a
// broker restart, wait for a new probe rather than an old one.
bool Subscriber::Probe(int timeout_ms) {
  const int before = Probes();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> pub = {"mosquitto_pub", "-q", "1", "-t", kProbeTopic, "-m", "probe"};
    pub.insert(pub.end(), client_.begin(), client_.end());
    RunHost(pub);
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (Probes() > before) return true;
    }
  }
  return false;
}

// Reparses the whole file on each call. A line lacking topic, retain flag or stamp is skipped; an
// empty payload leaves hex empty and gives an empty payload.
std::vector<Message> Subscriber::Messages() const {
  std::vector<Message> messages;
  std::istringstream in(Slurp(output_));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Message m;
    int retained = 0;
    std::string hex, stamp;
    if (!(fields >> m.topic >> retained >> stamp)) continue;
    fields >> hex;
    const size_t dot = stamp.find('.');
    // The fraction is padded with zeros and cut to nine digits to give nanoseconds: stamp "12.5"
    // gives 12 * 10^9 + 500000000.
    if (dot != std::string::npos)
      m.received_ns = std::stoll(stamp.substr(0, dot)) * 1000000000LL + std::stoll((stamp.substr(dot + 1) + "000000000").substr(0, 9));
    if (m.topic == kProbeTopic) continue;
    m.retained = retained != 0;
    m.payload = Unhex(hex);
    messages.push_back(std::move(m));
  }
  return messages;
}

// Each call resumes at counted_bytes_, reads only what was appended since, and adds its newlines
// to counted_lines_. A partial last line counts once its newline arrives in a later call.
size_t Subscriber::Count() {
  std::ifstream in(output_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(counted_bytes_));
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i)
      if (chunk[i] == '\n') ++counted_lines_;
    counted_bytes_ += static_cast<size_t>(n);
  }
  return counted_lines_;
}

// done runs before each deadline check, so it runs at least once even with timeout_ms 0; every
// round rereads the whole file.
bool Subscriber::WaitUntil(const std::function<bool(const std::vector<Message>&)>& done, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done(Messages())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Publishes anonymously and without TLS whatever the broker's options; retain adds -r so the
// broker keeps the message for later subscribers.
bool Publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain) {
  std::vector<std::string> argv = {"mosquitto_pub", "-q", "1", "-t", topic, "-m", payload};
  if (retain) argv.push_back("-r");
  const std::vector<std::string> client = ClientArgs(broker, "", "", nullptr);
  argv.insert(argv.end(), client.begin(), client.end());
  return RunHost(argv) == 0;
}

}  // namespace wine
