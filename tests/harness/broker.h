// A real MQTT broker for the network output's tests: Debian's mosquitto on 127.0.0.1 at
// a free port, with a configuration of the test's own (plain, TLS with a CA the test
// made, a password file), and mosquitto_sub as the subscriber that sees what arrives.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wine {

// A program of this machine (not a Windows one), its standard output and error into a
// file. Killed when the object goes.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& argv, const std::string& output_path,
              const std::map<std::string, std::string>& env = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  bool Running();
  void Kill();       // SIGKILL, as a crash or a pulled cable would end it
  void Terminate();  // SIGTERM, and waits for the end
  // Waits at most timeout_ms for the end; its exit code, or -1 (then it is killed).
  int Wait(int timeout_ms);

 private:
  int pid_ = -1;
};

// Runs a program of this machine to its end; its exit code (-1 when it could not run).
int RunHost(const std::vector<std::string>& argv, std::string* output = nullptr);

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeTcpPort();

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made
// with openssl in dir: ca.crt, server.crt, server.key.
struct TestCertificates {
  std::string ca, cert, key;
};
TestCertificates MakeCertificates(const std::string& dir, const std::string& name);

class Broker {
 public:
  struct Options {
    const TestCertificates* tls = nullptr;  // TLS only, with this server certificate
    std::map<std::string, std::string> users;  // a password file; empty: anonymous allowed
    // Sessions and their subscriptions kept on disk (saved each second), so that a
    // subscriber's session outlives a killed broker.
    bool persistent = false;
  };
  // Starts at once; dir keeps its configuration and log.
  Broker(const std::string& dir, Options options);
  explicit Broker(const std::string& dir) : Broker(dir, Options()) {}
  ~Broker();
  int port() const { return port_; }
  // Until it listens; false when it did not come up (its log says why).
  bool Start();
  void Kill();
  std::string Log() const;

 private:
  std::string dir_;
  Options options_;
  int port_;
  std::unique_ptr<HostProcess> process_;
};

// One message as the subscriber printed it.
struct Message {
  std::string topic;
  bool retained = false;
  std::string payload;
  long long received_ns = 0;  // when mosquitto_sub took it (the machine's real-time clock)
};

// mosquitto_sub on filter at QoS 1; each message it prints is one line.
class Subscriber {
 public:
  struct Options {
    std::string user, password;
    const TestCertificates* tls = nullptr;
    // A lasting session under this client id: what the broker takes while the
    // subscriber is away (a broker restart) it hands over when the subscriber is back.
    std::string session;
  };
  // Returns once the subscription holds (a probe message went through it).
  Subscriber(const Broker& broker, const std::string& dir, const std::string& filter, Options options);
  Subscriber(const Broker& broker, const std::string& dir, const std::string& filter)
      : Subscriber(broker, dir, filter, Options()) {}
  bool ready() const { return ready_; }
  // Waits until a new probe message went through: the subscriber is connected and
  // subscribed (again, after a broker restart). False at the deadline.
  bool Probe(int timeout_ms);
  // What arrived, without the probes.
  std::vector<Message> Messages() const;
  // How many messages arrived (probes included), read on from where the last call
  // stopped: cheap enough to poll while a long stream comes in.
  size_t Count();
  // Waits until done(Messages()) holds; false at the deadline.
  bool WaitUntil(const std::function<bool(const std::vector<Message>&)>& done, int timeout_ms) const;

 private:
  int Probes() const;

  size_t counted_bytes_ = 0;
  size_t counted_lines_ = 0;

  std::string output_;
  std::vector<std::string> client_;
  std::unique_ptr<HostProcess> process_;
  bool ready_ = false;
};

// mosquitto_pub: one message; false when it could not be published.
bool Publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain = false);

}  // namespace wine
