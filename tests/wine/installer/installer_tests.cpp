// The setup program under Wine, silent, as administrators run it: what it installs and
// registers, that the installed serimux finds its configuration and works, that a
// reinstall keeps the configuration, and what the uninstaller removes and keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStepMs = 30000;
const char* const kClsidKey =
    "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{6E42DBD9-55D9-4F43-97C0-031D07557C67}";
const char* const kRtdKey = "HKEY_LOCAL_MACHINE\\Software\\Classes\\SERIMUX.RTD";
const char* const kUninstallKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Serimux";
const char* const kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string SetupProgram() { return wine::WinBin() + "/../installer/SerimuxSetup.exe"; }
std::string InstallDir() { return wine::CDrive() + "/Program Files/Serimux"; }
std::string Database() { return wine::ProgramData() + "/SMX_STD6/velmora.db"; }

// The value of a registry value as reg.exe shows it; "" when it is not there.
std::string RegValue(const std::string& key, const std::string& value) {
  const wine::Result r = wine::Run("reg", {"query", key, "/v", value}, {}, kStepMs);
  if (r.exit_code != 0) return "";
  for (const std::string& line : wine::Lines(r.out)) {
    const size_t at = line.find(value);
    if (at == std::string::npos) continue;
    const size_t type = line.find("REG_", at);
    if (type == std::string::npos) continue;
    const size_t data = line.find_first_not_of(' ', line.find(' ', type));
    return data == std::string::npos ? "" : line.substr(data);
  }
  return "";
}

// A key is missing only when reg.exe says so ("Unable to find"); no answer fails the test.
bool KeyExists(const std::string& key) {
  const wine::Result r = wine::RunReg({"query", key});
  if (r.exit_code == 0) return true;
  EXPECT_NE((r.out + r.err).find("Unable to find"), std::string::npos)
      << "reg query " << key << " gave no answer; exit code " << r.exit_code << "; " << r.out << r.err;
  return false;
}

void Sql(const std::string& statements) { wine::Sql(Database(), statements); }
std::string Query(const std::string& sql) { return wine::Query(Database(), sql); }

// The uninstaller copies itself elsewhere and returns at once: its work is done when
// the program folder is gone.
bool UninstallSilently() {
  const wine::Result r = wine::Run(InstallDir() + "/uninstall.exe", {"/S"}, {}, kStepMs);
  if (r.timed_out || r.exit_code != 0) return false;
  for (int waited = 0; waited < 60000; waited += 200) {
    if (!fs::exists(InstallDir() + "/serimux.exe") && !KeyExists(kUninstallKey)) return true;
    usleep(200 * 1000);
  }
  return false;
}

}  // namespace

TEST(Installer, SilentInstallUseReinstallAndUninstall) {
  if (fs::exists(InstallDir() + "/uninstall.exe")) UninstallSilently();
  fs::remove(Database());
  // The installed serimux logs and traces into a folder of the test's own.
  const wine::Workspace ws("installed");
  const std::string logs = ws.dir() + "/logs";
  fs::create_directories(logs);

  // Install: the programs, the configuration, the server's registration, the entry in
  // Add/Remove Programs.
  const wine::Result setup = wine::Run(SetupProgram(), {"/S"}, {}, 120000);
  ASSERT_FALSE(setup.timed_out);
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  for (const char* f : {"serimux.exe", "serimuxsrv.exe", "bmps.dll", "splash.dll",
                        "SMXHookDLL.dll", "manual.chm", "uninstall.exe"})
    EXPECT_TRUE(fs::exists(InstallDir() + "/" + f)) << f;
  EXPECT_FALSE(fs::exists(InstallDir() + "/velmora.db")) << "the configuration lives in ProgramData";
  ASSERT_TRUE(fs::exists(Database()));
  EXPECT_TRUE(KeyExists(std::string(kClsidKey) + "\\LocalServer32")) << "serimuxsrv registered";
  EXPECT_TRUE(KeyExists(std::string(kRtdKey) + "\\CLSID")) << "its real-time data server too";
  EXPECT_EQ(RegValue(kUninstallKey, "DisplayName"), "Serimux");
  EXPECT_EQ(RegValue(kUninstallKey, "DisplayVersion"), "6.0.0");
  EXPECT_EQ(RegValue(kUninstallKey, "Publisher"), "Velmora");
  EXPECT_EQ(RegValue(kUninstallKey, "UninstallString"), "\"C:\\Program Files\\Serimux\\uninstall.exe\"");
  EXPECT_NE(RegValue(kUninstallKey, "EstimatedSize"), "");
  EXPECT_EQ(RegValue(kRunKey, "Serimux"), "") << "start with Windows is the user's choice";
  // One version in every program's version resource and in the setup's.
  auto version = [](const std::string& file) {
    const wine::Result r = wine::Run(wine::WinBin() + "/smxctl.exe", {"file-version", wine::ToWindowsPath(file)}, {}, kStepMs);
    return wine::Lines(r.out).empty() ? "" : wine::Lines(r.out)[0];
  };
  EXPECT_EQ(version(InstallDir() + "/serimux.exe"), "6.0.0|Serimux|Serimux serial data acquisition terminal");
  EXPECT_EQ(version(InstallDir() + "/serimuxsrv.exe"), "6.0.0|Serimux|Serimux automation server");
  EXPECT_EQ(version(SetupProgram()), "6.0.0|Serimux|Serimux setup");

  // The installed serimux finds the ProgramData configuration, opens the port the user
  // left open, and logs a record; an automation client reaches it through serimuxsrv.
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (4, 1), (5, 5);"
      "insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('APPGLOBALS', "
      "'LOGDIRNAME', '" + wine::ToWindowsPath(logs) + "')");
  {
    wine::VirtualComPort com5(5);
    wine::Process serimux(InstallDir() + "/serimux.exe", {"MINIMIZE"}, ws.Env(), true);
    ASSERT_TRUE(ws.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
    com5.Write("12.5 kg\r\n");
    for (int waited = 0; waited < kStepMs && wine::ReadFile(logs + "/SMX_LOG5.TXT").empty(); waited += 100)
      usleep(100 * 1000);
    EXPECT_EQ(wine::ReadFile(logs + "/SMX_LOG5.TXT"), "12.5 kg\r\n");
    const std::string script = ws.dir() + "/client.vbs";
    std::ofstream(script, std::ios::binary) << "Set o = CreateObject(\"SERIMUX.ComInterface\")\r\n"
                                               "WScript.Echo \"type \" & o.GetDeviceType(5)\r\n";
    const wine::Result client = wine::Run("cscript.exe", {wine::ToWindowsPath(script)}, {}, kStepMs);
    EXPECT_NE(client.out.find("type 1"), std::string::npos) << client.out << client.err;
    // A sheet's =RTD("SERIMUX.RTD",,"COM5") and its STATUS, from the installed server.
    const wine::Result sheet =
        wine::Run(wine::WinBin() + "/rtdclient.exe", {"--max-ms", "500", "COM5", "COM5,STATUS"}, {}, kStepMs);
    EXPECT_NE(sheet.out.find("CONNECT 1 -> hr=00000000 BSTR 12.5 kg<CR><LF>"), std::string::npos) << sheet.out;
    EXPECT_NE(sheet.out.find("CONNECT 2 -> hr=00000000 BSTR open"), std::string::npos) << sheet.out;
    EXPECT_EQ(wine::Run(InstallDir() + "/serimux.exe", {"MINIMIZE"}, {}, kStepMs).exit_code, 0)
        << "a second start ends";
    wine::Run(wine::WinBin() + "/smxctl.exe", {"exit"}, {}, kStepMs);
    EXPECT_EQ(serimux.Wait(kStepMs).exit_code, 0);
  }

  const std::string menu = wine::ProgramData() + "/Microsoft/Windows/Start Menu/Programs/Serimux";
  EXPECT_TRUE(fs::exists(menu + "/Serimux.lnk"));
  EXPECT_TRUE(fs::exists(menu + "/Uninstall Serimux.lnk"));

  // A reinstall (or an upgrade) keeps the user's configuration; /AUTOSTART ticks the
  // start with Windows, which writes the program's own Run value.
  const wine::Result again = wine::Run(SetupProgram(), {"/S", "/AUTOSTART"}, {}, 120000);
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");
  EXPECT_EQ(RegValue(kRunKey, "Serimux"), "\"C:\\Program Files\\Serimux\\serimux.exe\" MINIMIZE");

  // Uninstall: files, keys, menu entries and the start-with-Windows value go; the
  // configuration stays.
  ASSERT_TRUE(UninstallSilently());
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(fs::exists(InstallDir())) << "the program folder is gone";
  EXPECT_FALSE(KeyExists(kClsidKey)) << "serimuxsrv unregistered";
  EXPECT_FALSE(KeyExists(kRtdKey)) << "and its real-time data server";
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_EQ(RegValue(kRunKey, "Serimux"), "");
  EXPECT_TRUE(fs::exists(Database())) << "velmora.db is kept";
  EXPECT_EQ(Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");
  fs::remove(Database());
}
