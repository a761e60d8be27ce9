// The DDE server "SERIMUX" and the DDE client mode under Wine: ddeprobe.exe is the
// other application (a spreadsheet's link, a macro's execute, the target of client
// mode); serimux.exe serves on virtual COM ports, ddehost.exe serves records handed
// over the way the dispatch does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

using namespace std::string_literals;

namespace {

// Per-step wait: READY, ADVISING and SERVING lines, port connections, and the WaitForCount polling
// budget.
constexpr int kStepMs = 20000;
// Whole-run wait for one ddeprobe or ddehost run to end, enough for several steps that each wait
// up to kStepMs.
constexpr int kProgramMs = 60000;

using wine::Lines;

// Runs ddeprobe.exe to its end; its output lines.
std::vector<std::string> Probe(const std::vector<std::string>& steps) {
  // The probe gets an empty environment, not a workspace's. A timeout is only a non-fatal
  // expectation, so whatever lines were printed still come back for the caller's checks.
  wine::Result r = wine::Run(wine::WinBin() + "/ddeprobe.exe", steps, {}, kProgramMs);
  EXPECT_FALSE(r.timed_out) << r.out;
  return Lines(r.out);
}

// A request and the answer the probe prints for it (values escaped: \t \r \n \x00).
struct Ask {
  // answer is compared as the probe prints it, escaped: "13.0\\t" in the source stands for the
  // printed text 13.0\t.
  std::string topic, item, answer;
};

// Sends every ask as a req step of one ddeprobe run and matches line i to ask i. This relies on
// the probe printing exactly one REQ line per req step, a value or NONE. The size assertion stops
// the loop from indexing past a short output.
void ExpectAnswers(const std::vector<Ask>& asks) {
  std::vector<std::string> steps;
  for (const Ask& a : asks) steps.push_back("req:" + a.topic + ":" + a.item);
  const std::vector<std::string> lines = Probe(steps);
  ASSERT_EQ(lines.size(), asks.size());
  for (size_t i = 0; i < asks.size(); ++i)
    EXPECT_EQ(lines[i], "REQ " + asks[i].topic + "!" + asks[i].item + " " + asks[i].answer);
}

// A folder of its own under C:\smxtest with gates for ddehost's "gate:" steps and a
// trace file.
class Workspace : public wine::Workspace {
 public:
  // The "dde-" prefix keeps these folders apart from other suites' workspaces.
  explicit Workspace(const std::string& name) : wine::Workspace("dde-" + name) {}
};

// serimux installed in one.
class Installation : public wine::Installation {
 public:
  // Same "dde-" prefix for installations, so the vanish and serimux tests each get their own.
  explicit Installation(const std::string& name) : wine::Installation("dde-" + name) {}
};

// ddehost prints READY only after its port list is filled and DdeServerStart has run. A missing
// READY is a non-fatal expectation, so the host is still returned and later waits report the
// output.
std::unique_ptr<wine::Process> StartHost(const Workspace& ws,
                                         const std::vector<std::string>& steps) {
  auto host = std::make_unique<wine::Process>(wine::WinBin() + "/ddehost.exe", steps, ws.Env());
  EXPECT_TRUE(host->WaitForOutput("READY", kStepMs)) << host->Output();
  return host;
}

// Waits until the process printed line count times.
bool WaitForCount(wine::Process& process, const std::string& line, long count) {
  // Polls every 50 ms, about 400 times within kStepMs, and counts whole lines equal to line.
  // Because the test is >= count, extra matches pass: waiting for 2 "BUSY 0" lines succeeds once
  // there are 2 or more.
  for (int waited = 0; waited < kStepMs; waited += 50) {
    const std::vector<std::string> lines = Lines(process.Output());
    if (std::count(lines.begin(), lines.end(), line) >= count) return true;
    usleep(50 * 1000);
  }
  return false;
}

// ddehost ends only after its last step prints DONE and posts WM_QUIT. A host still blocked on an
// unopened gate therefore shows here as a timeout.
void ExpectHostEnds(wine::Process& host) {
  wine::Result r = host.Wait(kProgramMs);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace

// ddehost lists COM5, COM6 and the keyboard device KBD1, all open.
TEST(DdeServer, ItemsAnswerBeforeAndAfterRecords) {
  Workspace ws("items");
  // The host blocks at each gate before its records. The first phase thus sees the ports with no
  // record, and each "busy" step prints BUSY 0 once the main thread has published.
  auto host = StartHost(
      ws, {ws.Gate("first"), "record:5:12.5\\r\\n", "record:5:13.0\\r\\n", "busy",
           ws.Gate("second"), "replace:0", "record:5:14.0\\r\\n", "busy", ws.Gate("end")});
  // One group of requests, asked after its gate opened and that gate's records were published.
  struct Phase {
    const char* gate;  // opened first; "" for none
    std::vector<Ask> asks;
  } phases[] = {
      {"",
       {{"System", "Topics", "KBD1\\tCOM6\\tCOM5\\tDRIVER\\tSystem"},
        {"System", "SysItems",
         "Status\\tHelp\\tProtocols\\tSysItems\\tTopics\\tFormats\\tTopicItemList"},
        {"System", "Formats", "TEXT"},
        {"System", "Protocols", "Execute Command"},
        {"System", "Help", "Please see the documentation for SERIMUX - using DDE."},
        {"System", "Status", "Ready"},
        {"COM5", "TopicItemList", "COM5COUNTER\\tCOM5DATARAW\\tCOM5DATA\\tFormats\\tTopicItemList"},
        {"COM5", "COM5DATA", " "},
        {"COM5", "COM5DATARAW", " "},
        {"COM5", "COM5COUNTER", "0"},
        {"DRIVER", "COM5", " "},
        {"DRIVER", "LIST", "5\\t6\\t"},
        {"KBD1", "KBD1DATA", "NONE"},
        {"KBD1", "KBD1COUNTER", "NONE"},
        {"COM5", "COM6DATA", "NONE"}}},
      {"first",
       {{"COM5", "COM5DATA", "13.0\\t"},
        {"COM5", "COM5DATA", "13.0\\t"},
        {"COM5", "COM5DATARAW", "13.0\\r\\n"},
        {"COM5", "COM5COUNTER", "2"},
        {"DRIVER", "COM5", " "},
        {"COM6", "COM6DATA", " "}}},
      {"second", {{"COM5", "COM5DATA", "14.0\\r\\n"}, {"COM5", "COM5COUNTER", "3"}}},
  };
  // Counts the gates opened so far. Each gate is followed by one "busy" step, so the n-th gate
  // needs n "BUSY 0" lines.
  int published = 0;
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.gate);
    // The first phase has an empty gate and asks at once, before any record.
    if (*p.gate) {
      ws.Open(p.gate);
      // Pre-increment: the "first" gate waits for 1 "BUSY 0" line and "second" for 2. The asks
      // then run only after the host published that gate's records.
      ASSERT_TRUE(WaitForCount(*host, "BUSY 0", ++published)) << host->Output();
    }
    ExpectAnswers(p.asks);
  }
  // Lets ddehost pass its last gate, print DONE and quit.
  ws.Open("end");
  ExpectHostEnds(*host);
}

TEST(DdeServer, AdviseLoopReceivesEveryRecord) {
  Workspace ws("advise");
  // The duplicate 2.0 checks that an equal value is still delivered. The final "3.5" has no line
  // ending, yet its expected DATA line still ends in \t.
  const std::vector<std::string> records = {"1.0\\r\\n", "2.0\\r\\n", "2.0\\r\\n", "3.5"};
  std::vector<std::string> steps = {ws.Gate("records")};
  for (const std::string& r : records) steps.push_back("record:5:" + r);
  steps.push_back("busy");
  auto host = StartHost(ws, steps);
  // N=4 ends the link after four updates, or after 20000 ms if fewer arrive.
  wine::Process link(wine::WinBin() + "/ddeprobe.exe", {"advise:COM5:COM5DATA:4:20000"});
  ASSERT_TRUE(link.WaitForOutput("ADVISING", kStepMs)) << link.Output();
  // Records are released only after ADVISING, so the link is in place before the first record.
  ws.Open("records");
  wine::Result r = link.Wait(kProgramMs);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"ADVISING", "DATA 1.0\\t", "DATA 2.0\\t",
                                                    "DATA 2.0\\t", "DATA 3.5\\t", "ADVISE-END 4"}));
  ExpectHostEnds(*host);
}

TEST(DdeClient, EachRecordSendsTheConfiguredExecute) {
  Workspace ws("client");
  // Serves any topic and ends after 2 executes, so a third would not be seen.
  wine::Process target(wine::WinBin() + "/ddeprobe.exe", {"serve:SMXTEST:2:20000"});
  ASSERT_TRUE(target.WaitForOutput("SERVING", kStepMs)) << target.Output();
  // $COMPORT becomes the slot number in topic and command: slot 5 gives topic REC5 and command
  // [GOT(5)]. The second client names a service nobody registers.
  auto host =
      StartHost(ws, {"client:SMXTEST:REC$COMPORT:[GOT($COMPORT)]", "record:5:a", "record:6:b",
                     "busy", "client:NOBODY:SHEET$COMPORT:[X]", "record:5:c", "busy"});
  // Waits on the target first: it ends after its two executes, while the host may still be running
  // its NOBODY steps.
  wine::Result served = target.Wait(kProgramMs);
  EXPECT_EQ(Lines(served.out),
            (std::vector<std::string>{"SERVING", "GOT REC5 [GOT(5)]", "GOT REC6 [GOT(6)]"}));
  ExpectHostEnds(*host);
  // Without the target the record still releases the hand-off.
  const std::vector<std::string> out = Lines(host->Output());
  // Both busy steps must read 0, the second coming after the failed send to NOBODY.
  EXPECT_EQ(std::count(out.begin(), out.end(), "BUSY 0"), 2) << host->Output();
  std::vector<std::string> status;
  for (const std::string& line : ws.trace().Lines())
    if (line.rfind("STATUS ", 0) == 0) status.push_back(line);
  EXPECT_EQ(status,
            (std::vector<std::string>{
                "STATUS Failed to Send DDE Client Advice. [Client application not running - ?]",
                "STATUS Expected Client: NOBODY", "STATUS DDE topic: SHEET$COMPORT"}));
}

// serimux.exe itself in the workspace, with COM5 and COM6 reopened at start and DDE as
// the read mode; returns once both ports are open.
std::unique_ptr<wine::Process> StartSerimuxInDdeMode(const Installation& ws) {
  // Read mode and remembered ports are set before the SQL and the launch, so serimux opens COM5
  // and COM6 in DDE mode at start.
  ws.ReadMode(2);
  ws.RememberOpen({5, 6});
  std::string sql;
  for (int port : {5, 6})
    sql +=
        "insert into SMX_COM_PORTS (idx, active, inbuffer, outbuffer, baud, databits, stopbits, "
        "parity, flowcontrol, readtimeout, terminator, useoverlapped, setcts, setrts, "
        "inouteventsenabled, statuseventsenabled, preffix, suffix, enabled_mode_keyboard, "
        "enabled_mode_file, enabled_mode_odbc, enabled_mode_dde, raw_device_name) values (" +
        std::to_string(port) +
        ", 1, 0, 0, 9600, 8, 0, 0, 1, 500, '{13}{10}', 1, 0, 0, 0, 0, "
        "'', '', 0, 0, 0, 1, 'COM" +
        std::to_string(port) + "');";
  // One row per port, with enabled_mode_dde set and raw_device_name naming the virtual device.
  ws.Sql(sql);
  auto serimux = ws.Launch();
  // COM6 gets an explicit kStepMs wait after COM5, as the two ports may come up at different
  // times.
  EXPECT_TRUE(ws.Connected(5));
  EXPECT_TRUE(ws.Connected(6, kStepMs));
  return serimux;
}

// serimux.exe itself, with COM5 and COM6 reopened at start and DDE as the read mode.
TEST(DdeServer, SerimuxServesItsOpenPortsAndTheirCommands) {
  Installation ws("serimux");
  // The virtual ports exist before serimux starts, so its start-up opens find both devices.
  wine::VirtualComPort com5(5), com6(6);
  auto serimux_process = StartSerimuxInDdeMode(ws);
  wine::Process& serimux = *serimux_process;

  ExpectAnswers({{"System", "Help", "Please see the documentation for SERIMUX - using DDE."},
                 {"System", "Protocols", "Execute Command"},
                 {"COM5", "COM5DATA", " "},
                 {"COM5", "COM5COUNTER", "0"},
                 {"DRIVER", "LIST", "5\\t6\\t"}});
  // Prints one line, "WILD " followed by the comma-separated topics.
  const std::vector<std::string> wild = Probe({"wild"});
  ASSERT_EQ(wild.size(), 1u);
  // substr(5) drops "WILD ". Wrapping the list in commas makes each find an exact topic match in
  // any order, so COM5 cannot match inside a longer name.
  for (const char* topic : {"System", "DRIVER", "COM5", "COM6"})
    EXPECT_NE(("," + wild[0].substr(5) + ",").find(","s + topic + ","), std::string::npos)
        << topic << " in " << wild[0];

  // Writes: what each execute answers, then what reached the device.
  struct Exec {
    // Topic the execute is sent to.
    const char* topic;
    // Execute text, sent as-is with its NUL.
    const char* command;
    // Expected EXEC result: 1 when the execute returned data, 0 when it did not or no conversation
    // opened.
    int processed;
  } writes[] = {
      {"DRIVER", "[WRITETOCOM5(ab)]", 1},
      {"DRIVER", "[write(ab)]", 0},
      {"DRIVER", "[WRITETOCOM5 ab]", 0},
      {"COM5", "WRITE(hello)", 1},
      {"COM5", "WRITE_HEX(0x41,0X42, 0x0D,end)", 1},
      {"COM5", "WRITE_HEX(0x00)", 1},
      {"COM5", "WRITE_HEX(0x100)", 1},
      {"DRIVER", "[EXECCOMMAND1]", 1},
      {"DRIVER", "[EXECCOMMAND0]", 0},
      {"DRIVER", "[EXECCOMMAND11]", 0},
  };
  // All writes go through one probe run, so they reach COM5 in the listed order.
  std::vector<std::string> steps, expected;
  for (const Exec& e : writes) {
    steps.push_back("exec:"s + e.topic + ":" + e.command);
    expected.push_back("EXEC "s + e.topic + " " + std::to_string(e.processed));
  }
  EXPECT_EQ(Probe(steps), expected);
  // The NUL is appended as a char to keep it in the 14 compared bytes. They are upper-case ab and
  // hello, then the hex bytes and "end", then the byte from WRITE_HEX(0x00).
  const std::string want = "ABHELLOAB\rEND"s + '\0';
  EXPECT_EQ(com5.Read(want.size(), kStepMs), want);

  // Port control: each execute, then the open ports and the device's DTR line.
  struct Control {
    // Topic the control execute is sent to.
    const char* topic;
    const char* command;
    // Expected EXEC result for this row, given the state the earlier rows left behind.
    int processed;
    // Expected DRIVER!LIST answer after the execute, escaped as the probe prints it.
    const char* list;
    // Expected DTR state of COM5's device after the execute.
    bool dtr5;
  } controls[] = {
      {"DRIVER", "[DTR5LOW]", 1, "5\\t6\\t", false},
      {"DRIVER", "[DTR5HI]", 1, "5\\t6\\t", true},
      {"COM6", "[CLOSE]", 1, "5\\t", true},
      {"COM6", "[CLOSE]", 0, "5\\t", true},
      {"DRIVER", "[DTR5LOW]", 1, "5\\t", false},
      {"COM6", "[OPEN]", 1, "5\\t6\\t", false},
      {"COM6", "[OPEN]", 0, "5\\t6\\t", false},
      {"COM6", "[RELOAD]", 1, "5\\t6\\t", false},
      {"COM6", "[RESETPORT]", 1, "5\\t6\\t", false},
      {"DRIVER", "[RESETPORT6]", 1, "5\\t6\\t", false},
  };
  // Rows depend on the ones before: a second [CLOSE] or [OPEN] of COM6 answers 0, and COM5's DTR
  // stays as the last DTR5 command left it.
  for (const Control& c : controls) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.command);
    const std::vector<std::string> out =
        Probe({"exec:"s + c.topic + ":" + c.command, "req:DRIVER:LIST", "req:COM6:COM6DATA"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "EXEC "s + c.topic + " " + std::to_string(c.processed));
    EXPECT_EQ(out[1], "REQ DRIVER!LIST "s + c.list);
    // An open COM6 with no record answers a single space, shown after the separator space as two
    // spaces. A closed one answers NONE.
    EXPECT_EQ(out[2], std::string(c.list).find('6') != std::string::npos ? "REQ COM6!COM6DATA  "
                                                                         : "REQ COM6!COM6DATA NONE")
        << "a closed slot answers nothing";
    EXPECT_EQ(com5.Dtr(), c.dtr5);
  }

  // Only the process end is checked, not the EXEC line of the unload.
  Probe({"exec:DRIVER:[UNLOADSMX]"});
  wine::Result r = serimux.Wait(30000);
  EXPECT_FALSE(r.timed_out) << "[UNLOADSMX] ends serimux";
  EXPECT_EQ(r.exit_code, 0);
}

// A client that vanishes in the middle of a hot link (killed, no WM_DDE_TERMINATE):
// serimux goes on delivering, and the next client's hot link gets the next records.
TEST(DdeServer, ClientThatVanishesInAHotLinkHoldsUpNothing) {
  // Its own installation, so this run's serimux and trace are apart from the other serimux test.
  Installation ws("vanish");
  wine::VirtualComPort com5(5), com6(6);
  auto serimux = StartSerimuxInDdeMode(ws);
  {
    // N=1000 and 60000 ms keep this link open until it is killed.
    wine::Process doomed(wine::WinBin() + "/ddeprobe.exe", {"advise:COM5:COM5DATA:1000:60000"});
    ASSERT_TRUE(doomed.WaitForOutput("ADVISING", kStepMs)) << doomed.Output();
    com5.Write("1.0\r\n");
    ASSERT_TRUE(doomed.WaitForOutput("DATA 1.0", kStepMs)) << doomed.Output();
    // SIGKILL sends no WM_DDE_TERMINATE, so serimux still holds a link to a window that is gone.
    kill(doomed.pid(), SIGKILL);
    doomed.Wait(kStepMs);
  }
  // Records 2 to 20 go out while the dead link is still registered.
  for (int i = 2; i <= 20; ++i) com5.Write(std::to_string(i) + ".0\r\n");
  // The trace line for the last record shows serimux got through all of them despite the dead
  // link.
  EXPECT_TRUE(ws.trace().WaitFor("STATUS COM5> 20.0", kStepMs)) << "every record delivered";
  wine::Process next(wine::WinBin() + "/ddeprobe.exe", {"advise:COM5:COM5DATA:2:20000"});
  ASSERT_TRUE(next.WaitForOutput("ADVISING", kStepMs)) << next.Output();
  com5.Write("21.0\r\n");
  // A COM6 record between the two must not reach a link on COM5DATA, so exactly two DATA lines are
  // expected.
  com6.Write("x\r\n");
  com5.Write("22.0\r\n");
  const wine::Result r = next.Wait(kProgramMs);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"ADVISING", "DATA 21.0\\t", "DATA 22.0\\t", "ADVISE-END 2"}));
  Probe({"exec:DRIVER:[UNLOADSMX]"});
  const wine::Result end = serimux->Wait(30000);
  EXPECT_FALSE(end.timed_out) << "[UNLOADSMX] ends serimux";
  EXPECT_EQ(end.exit_code, 0);
}
