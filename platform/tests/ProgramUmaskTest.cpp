// Under umask 000 every folder and file a program of the suite makes for its user is
// writable by that user alone: the programs run in a fresh home (HOME and the XDG folders
// inside it), and afterwards nothing there lets the group or others write. Links are
// links; what they name is checked where it lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessRun.h"
#include "TempDir.h"

namespace {

std::string UmaskTestProgram(const char* Name) { return BinaryDir() + "/bin/" + Name; }

// The names below Folder that the group or others may write, with their modes.
std::vector<std::string> LooseNames(const std::string& Folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(Folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      std::ostringstream line;
      line << it->path().string() << " " << std::oct << (st.st_mode & 07777);
      found.push_back(line.str());
    }
  }
  return found;
}

struct OpenUmask {
  explicit OpenUmask(mode_t Mask) : Old(umask(Mask)) {}
  ~OpenUmask() { umask(Old); }
  mode_t Old;
};

}  // namespace

TEST(ProgramUmask, EveryFolderAndFileMadeUnderUmask000IsWritableByItsUserAlone) {
  DefaultEndSignals();
  const OpenUmask open(0);
  TempDir home;
  ASSERT_EQ(chmod(home.Path().c_str(), 0700), 0);
  const std::string work = home.File("work"), probes = home.File("probes");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);

  // Zv4 started in its program folder: its own project in the data folder, the
  // preferences, the runtime folder's lock, the output dump.
  {
    TempDir logs;
    const std::string script = logs.Write("quit.zs", "q\n");
    ASSERT_EQ(chmod(script.c_str(), 0600), 0);  // a script others could change is not played
    HeadlessRun zv4(home, BinaryDir() + "/bin");
    ASSERT_EQ(zv4.Start(UmaskTestProgram("Zv4"), {"-zvs=" + script},
                        {"ZV4_OUTPUT_DUMP=" + home.File("output.txt"), "PV_VIRTUAL_DIR=" + probes}),
              0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(120000, &code)) << zv4.Stderr();
    EXPECT_EQ(code, 0) << zv4.Stderr();
    EXPECT_TRUE(std::filesystem::exists(home.File("data/Qel A/S/Qel Zorvan 4/Zv4.ini"))) << zv4.Stderr();
    EXPECT_TRUE(std::filesystem::exists(home.File("config/Qel A/S/Qel Zorvan 4.ini")));
  }
  // The scope registered with the bus: the services folder and its file.
  {
    HeadlessRun scope(home, work);
    ASSERT_EQ(scope.Start(UmaskTestProgram("Kandris"), {"-RegServer"}), 0u);
    int code = -1;
    ASSERT_TRUE(scope.WaitExit(30000, &code));
    EXPECT_EQ(code, 0) << scope.Stderr();
    struct stat st {};
    ASSERT_EQ(lstat(home.File("data/dbus-1/services/org.qel.Kandris.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  // The virtual probe with its serial function, and the serial driver on it; then the
  // probe tool and the firmware update on that probe.
  {
    TempDir pvhome;
    HeadlessRun pvsim(pvhome, work);
    ASSERT_EQ(pvsim.Start(UmaskTestProgram("pvsim"), {"--dir", probes, "--probe", "p", "--usb-serial"}), 0u);
    ASSERT_TRUE(WaitForFileText(pvsim.StdoutPath(), " serial ", 20000)) << pvsim.Stderr();
    TempDir driverHome;
    HeadlessRun driver(driverHome, work);
    ASSERT_EQ(driver.Start(UmaskTestProgram("qelusbser"), {"--device", probes + "/p.pvser"}), 0u);
    ASSERT_TRUE(WaitForFileText(driver.StdoutPath(), "\n", 20000)) << driver.Stderr();
    for (const TempDir* h : {&home, &pvhome, &driverHome})
      EXPECT_EQ(LooseNames(h->Path()), std::vector<std::string>{}) << "while they run";

    // A file that is no firmware: the run fails at once, after its log was made.
    const std::string junk = home.Write("work/junk.hex", "not a firmware file\n");
    ASSERT_EQ(chmod(junk.c_str(), 0600), 0);  // the test's own file
    HeadlessRun update(home, work);
    std::istringstream first(TempDir::Read(pvsim.StdoutPath()));
    std::string socket;
    first >> socket;
    ASSERT_EQ(update.Start(UmaskTestProgram("LorUpdate"), {UmaskTestProgram("MirkApi.so"), junk, "devpath=" + socket},
                           {"PV_VIRTUAL_DIR=" + probes}),
              0u);
    int code = -1;
    ASSERT_TRUE(update.WaitExit(60000, &code));
    EXPECT_NE(code, 0);
    EXPECT_TRUE(std::filesystem::exists(work + "/SwUpdate.log")) << update.Stderr();

    HeadlessRun config(home, work);
    ASSERT_EQ(config.Start(UmaskTestProgram("Config"), {}, {"PV_VIRTUAL_DIR=" + probes, "ZV_DEBUG=1"}), 0u);
    // Once the library has the probe open, its dialog is up.
    ASSERT_TRUE(config.WaitForStderr("Lor: Device linkDate", 20000)) << config.Stderr();
    ASSERT_TRUE(config.Terminate(20000, &code));
    int ended = -1;
    ASSERT_TRUE(driver.Terminate(20000, &ended));
    ASSERT_TRUE(pvsim.Terminate(20000, &ended));
    EXPECT_EQ(LooseNames(pvhome.Path()), std::vector<std::string>{});
    EXPECT_EQ(LooseNames(driverHome.Path()), std::vector<std::string>{});
  }
  EXPECT_EQ(LooseNames(home.Path()), std::vector<std::string>{});
}
