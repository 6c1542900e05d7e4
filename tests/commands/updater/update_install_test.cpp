// install_downloaded_update with packages that are real installer scripts: the version the
// page expects, the hand-over, the update kept pending when installation fails, and the
// before-exit hook, which waits for the application's exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/updater/install_command.hpp"
#include "commands/updater/update_commands.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "updater_fixture.hpp"

namespace vexorant::commands::updater {
namespace {

namespace fs = std::filesystem;

const std::string kCleanupLine = "INFO [App:Update] Running updater cleanup before installer exit";
const std::string kInstallFailed = "WARN [App:Update] Failed to install update";

class InstallTest : public testing::UpdaterFixture {
 public:
  // An installer that writes into the marker file the path it was started from, its own
  // mode and its folder's mode, one per line, and a copy of itself beside the marker.
  std::string installer_script(int exit_code) const {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + marker.string() +
           "'\nstat -c %a \"$0\" \"$(dirname \"$0\")\" >> '" + marker.string() + "'\ncat \"$0\" > '" + marker.string() +
           ".copy'\nexit " + std::to_string(exit_code) + "\n";
  }
  std::vector<std::string> marker_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(marker);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Downloads `package` as `version` through the real download command.
  void download(const std::string& version, const std::string& package) {
    publish(version, package);
    ASSERT_TRUE(download_latest_update(app, state, {}, channel, settings()).has_value());
    ASSERT_TRUE(state.holds_version(version));
    logs().clear();
  }

  std::string install(const std::optional<std::string>& expected = std::nullopt) {
    const auto installed = install_downloaded_update(*app, state, expected);
    return installed ? "null" : installed.error();
  }

  test_support::TempDir work;
  fs::path marker = work.path() / "installer-ran";
};

TEST_F(InstallTest, NothingPending) {
  EXPECT_EQ(install(), "UPDATE_NOT_READY");
  EXPECT_EQ(install("0.9.0"), "UPDATE_NOT_READY");
  EXPECT_TRUE(update_lines().empty());
}

TEST_F(InstallTest, TheExpectedVersionMustMatchByteForByte) {
  download("0.9.0-beta", installer_script(0));
  for (const char* other : {"0.9.1", "0.9.0-Beta", "0.9.0-beta ", " 0.9.0-beta", ""}) {
    EXPECT_EQ(install(other), "UPDATE_VERSION_MISMATCH") << other;
    EXPECT_TRUE(state.holds_version("0.9.0-beta"));
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(update_lines().empty());

  EXPECT_EQ(install("0.9.0-beta"), "null");
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(InstallTest, HandsTheVerifiedPackageToTheInstaller) {
  download("0.9.0", installer_script(0));

  EXPECT_EQ(install(), "null");
  EXPECT_FALSE(state.holds_version("0.9.0"));
  EXPECT_EQ(install(), "UPDATE_NOT_READY");
  // The installer ran from a folder and file that only this user may use, and the folder
  // is gone once the installer has ended.
  const std::vector<std::string> ran = marker_lines();
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(test_support::file_text(marker.string() + ".copy"), installer_script(0));
  EXPECT_EQ(ran[1], "700");
  EXPECT_EQ(ran[2], "700");
  EXPECT_FALSE(fs::exists(fs::path(ran[0]).parent_path()));
  // The process goes on until the page restarts it: events still reach the page, and the
  // before-exit hook waits for the application's exit.
  EXPECT_TRUE(update_lines().empty());
  EXPECT_TRUE(app->emit("log:message", nullptr));
  app->shutdown();
  EXPECT_EQ(update_lines(), (std::vector<std::string>{kCleanupLine}));
  EXPECT_FALSE(app->emit("log:message", nullptr));
}

// The installer replaces the program that started it, so it must live on when that
// program ends: a program killed while its installer runs leaves the installer running,
// in a session of its own, to its end.
TEST_F(InstallTest, TheInstallerOutlivesAProgramKilledWhileItRuns) {
  const fs::path pid_file = work.path() / "installer-pid";
  const fs::path go = work.path() / "go";
  const fs::path finished = work.path() / "installer-finished";
  const std::string script = "#!/bin/sh\necho $$ > '" + pid_file.string() + ".new' && mv '" + pid_file.string() +
                             ".new' '" + pid_file.string() + "'\nn=0\nwhile [ ! -e '" + go.string() +
                             "' ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done\necho done > '" +
                             finished.string() + "'\n";
  const fs::path package = work.path() / "package";
  std::ofstream(package, std::ios::binary) << script;
  env.set("TMPDIR", work.path().string());

  const std::string signature = signer.sign(script);
  const std::string key = signer.public_key_text();
  std::vector<char*> argv{const_cast<char*>(VEXORANT_INSTALLER_HOST), const_cast<char*>(package.c_str()),
                          const_cast<char*>(signature.c_str()), const_cast<char*>(key.c_str()), nullptr};
  pid_t host = -1;
  ASSERT_EQ(::posix_spawn(&host, VEXORANT_INSTALLER_HOST, nullptr, nullptr, argv.data(), environ), 0);
  const auto wait_for = [](const fs::path& file) { return test_support::wait_until([&] { return fs::exists(file); }); };
  const bool started = wait_for(pid_file);
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  ASSERT_TRUE(started) << "the installer never ran";
  EXPECT_TRUE(WIFSIGNALED(status));
  const pid_t installer = std::stoi(test_support::file_text(pid_file));
  EXPECT_EQ(::getsid(installer), installer);

  std::ofstream(go) << "";
  EXPECT_TRUE(wait_for(finished)) << "the installer did not outlive the program";
}

class FailedInstallTest;

struct FailedInstall {
  std::string name;
  std::function<void(FailedInstallTest&)> prepare;
  bool installer_ran;
  TEST_CASE_PRINTS_NAME(FailedInstall)
};

class FailedInstallTest : public InstallTest, public ::testing::WithParamInterface<FailedInstall> {};

TEST_P(FailedInstallTest, KeepsTheUpdatePending) {
  const auto& c = GetParam();
  c.prepare(*this);
  const std::string version = "0.9.0";

  EXPECT_EQ(install(), "UPDATE_INSTALL_FAILED");
  EXPECT_TRUE(state.holds_version(version));
  EXPECT_EQ(fs::exists(marker), c.installer_ran);
  if (c.installer_ran) {
    EXPECT_FALSE(fs::exists(fs::path(marker_lines().at(0)).parent_path()));
  }
  EXPECT_EQ(update_lines(), (std::vector<std::string>{kInstallFailed}));
  // The application goes on as before: no clean-up ran, events still reach the page, and
  // none is left for the exit.
  EXPECT_TRUE(app->emit("log:message", nullptr));
  app->shutdown();
  EXPECT_EQ(update_lines(), (std::vector<std::string>{kInstallFailed}));
}

INSTANTIATE_TEST_SUITE_P(
    Installers, FailedInstallTest,
    ::testing::Values(
        FailedInstall{"InstallerFails", [](FailedInstallTest& f) { f.download("0.9.0", f.installer_script(3)); }, true},
        FailedInstall{"PackageIsNoProgram",
                      [](FailedInstallTest& f) { f.download("0.9.0", "plain bytes, no program"); }, false},
        FailedInstall{"NoTemporaryDirectory",
                      [](FailedInstallTest& f) {
                        f.download("0.9.0", f.installer_script(0));
                        f.env.set("TMPDIR", (f.work.path() / "gone").string());
                      },
                      false},
        // Bytes that differ from the verified download never reach an installer.
        FailedInstall{"PendingBytesThatDoNotVerify",
                      [](FailedInstallTest& f) {
                        f.download("0.9.0", f.installer_script(0));
                        auto pending = f.state.take();
                        pending->bytes = f.installer_script(0) + "echo more\n";
                        f.state.store(std::move(*pending));
                      },
                      false}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::updater
