// The freedesktop.org opener against stand-in helper programs: small scripts named
// xdg-open, gio, gdbus and dbus-send in a private folder that record the arguments they
// were started with and end with a chosen status. No desktop is needed.
#include "shell/desktop_opener.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Each test starts with an empty helper folder and installs just the programs it wants found.
class DesktopOpenerTest : public ::testing::Test {
 protected:
  DesktopOpenerTest() { fs::create_directories(bin()); }

  fs::path bin() const { return home_.path() / "bin"; }
  fs::path files() const { return home_.path(); }

  // A helper that writes one line per call, each argument in brackets, and exits with
  // `status`.
  void install(const std::string& name, int status = 0) {
    const fs::path script = bin() / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '[%s]' \"$@\" >> \"${0%/*}/" << name << ".calls\"\n"
                          << "printf '\\n' >> \"${0%/*}/" << name << ".calls\"\n"
                          << "exit " << status << "\n";
    ::chmod(script.c_str(), 0755);
  }

  // A helper that was not run has no record file, which reads as an empty list. A raw line break
  // inside an argument would split one call into two entries.
  Calls calls(const std::string& name) const {
    Calls lines;
    std::ifstream in(bin() / (name + ".calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path make_file(const std::string& name) const {
    const fs::path file = files() / name;
    std::ofstream(file) << "x";
    return file;
  }

  // The private folder is the only one handed to the opener, so helpers installed on the machine
  // play no part.
  DesktopOpener opener() const { return DesktopOpener({bin()}); }

  test_support::TempDir home_;
};

TEST_F(DesktopOpenerTest, OpensAFileAsOnePercentEncodedUri) {
  install("xdg-open");
  install("gio");
  // The name is full of characters that a shell would act on, and holds a line break. It must
  // arrive as a single argument in a single line.
  const fs::path file = make_file("a b'$(touch x)\"\n;c.srt");
  ASSERT_TRUE(opener().open_path(file).has_value());
  EXPECT_EQ(calls("xdg-open"), Calls{"[" + file_uri(file) + "]"});
  EXPECT_TRUE(calls("gio").empty());
  // Bytes are encoded one by one, a space as %20 and a line break as %0A. Below, the letter Ü
  // becomes its two UTF-8 bytes, %C3%9C, while - . _ and ~ stay as they are.
  EXPECT_EQ(file_uri("/t/a b'$(touch x)\"\n;c.srt"), "file:///t/a%20b%27%24%28touch%20x%29%22%0A%3Bc.srt");
  EXPECT_EQ(file_uri("/t/Ünï-._~"), "file:///t/%C3%9Cn%C3%AF-._~");
}

TEST_F(DesktopOpenerTest, ARelativePathIsOpenedByItsAbsoluteForm) {
  install("xdg-open");
  // Passed on as it stands, this name would look like an option to the helper.
  const fs::path file = make_file("-rf");
  const fs::path before = fs::current_path();
  fs::current_path(files());
  const auto opened = opener().open_path("-rf");
  // The current folder belongs to the whole process. It is put back before the assertion, which
  // would leave the test at once on failure.
  fs::current_path(before);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(calls("xdg-open"), Calls{"[" + file_uri(file) + "]"});
}

TEST_F(DesktopOpenerTest, FallsBackToGioOnlyWhenXdgOpenIsMissing) {
  install("gio");
  const fs::path file = make_file("f.txt");
  ASSERT_TRUE(opener().open_path(file).has_value());
  // The "--" ends gio's options, so what follows is taken as a location.
  EXPECT_EQ(calls("gio"), Calls{"[open][--][" + file_uri(file) + "]"});

  // Once xdg-open is present its failure is final. The gio count below stays at 1, from the call
  // before it was installed.
  install("xdg-open", 4);
  const auto failed = opener().open_path(file);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().io_kind, std::nullopt);
  EXPECT_EQ(failed.error().message, "xdg-open failed with exit status 4");
  EXPECT_EQ(calls("gio").size(), 1u);
}

TEST_F(DesktopOpenerTest, ReportsMissingFilesAndMissingHelpers) {
  struct Case {
    std::string name;
    bool with_xdg_open;
    int xdg_open_status;
    bool file_exists;
    std::optional<std::errc> io_kind;
    std::string message;
    std::size_t xdg_open_calls;
  };
  // In the first row xdg-open would report success, so the error has to come from the opener's own
  // look at the file. Exit status 2 is translated to the same error kind, whereas a missing helper
  // has no error kind at all.
  const Case cases[] = {
      {"MissingFileIsNotHandedOver", true, 0, false, std::errc::no_such_file_or_directory, "No such file or directory",
       0},
      {"HelperSaysTheFileIsGone", true, 2, true, std::errc::no_such_file_or_directory, "xdg-open found no such file",
       1},
      {"NoHelperAtAll", false, 0, true, std::nullopt, "no desktop opener found (xdg-open, gio)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each row, so that no helper or file is left over from the row before.
    test_support::TempDir home;
    const fs::path bin_dir = home.path() / "bin";
    fs::create_directories(bin_dir);
    if (c.with_xdg_open) {
      const fs::path script = bin_dir / "xdg-open";
      std::ofstream(script) << "#!/bin/sh\nexit " << c.xdg_open_status << "\n";
      ::chmod(script.c_str(), 0755);
    }
    const fs::path file = home.path() / "f.mp4";
    if (c.file_exists) std::ofstream(file) << "x";
    const auto opened = DesktopOpener({bin_dir}).open_path(file);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().io_kind, c.io_kind);
    EXPECT_EQ(opened.error().message, c.message);
  }
}

TEST_F(DesktopOpenerTest, HandsALinkOverUnchangedAndRefusesNulBytes) {
  install("xdg-open");
  // Unlike a path, a link is not encoded: the quotes, the ampersand and the space arrive as given,
  // in one argument.
  ASSERT_TRUE(opener().open_url("https://console.groq.com/keys?a=1&b='2' #x").has_value());
  EXPECT_EQ(calls("xdg-open"), Calls{"[https://console.groq.com/keys?a=1&b='2' #x]"});

  // The explicit length of 38 keeps the text behind the NUL: 20 characters, the NUL itself and 17
  // more. A program argument ends at its first NUL, so the helper would have seen only the first
  // 20.
  const auto cut = opener().open_url(std::string("https://evil.example\0@console.groq.com", 38));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "xdg-open: an argument holds a NUL byte");
  // Still the one call from above: the refusal comes before a helper is started.
  EXPECT_EQ(calls("xdg-open").size(), 1u);
}

TEST_F(DesktopOpenerTest, RevealsThroughTheFileManagerOrOpensTheFolder) {
  struct Case {
    std::string name;
    std::map<std::string, int> helpers;  // installed helpers and their exit status
    std::map<std::string, Calls> expected;
  };
  const fs::path folder = files() / "out put";
  fs::create_directories(folder);
  // dbus-send splits an array argument at commas, and the folder name has a space, so both names
  // depend on the encoding.
  const fs::path file = folder / "clip,1.mp4";
  std::ofstream(file) << "x";
  const std::string uri = file_uri(file);
  const std::string folder_uri = file_uri(folder);
  // The helpers are tried in the order gdbus, dbus-send, xdg-open, and the first success ends the
  // search. The D-Bus clients receive the file's own URI so that it can be selected; xdg-open
  // receives the folder that holds it. An exit status of 1 from gdbus leads on to the folder.
  const Case cases[] = {
      {"Gdbus",
       {{"gdbus", 0}, {"dbus-send", 0}, {"xdg-open", 0}},
       {{"gdbus",
         {"[call][--session][--dest][org.freedesktop.FileManager1][--object-path][/org/freedesktop/FileManager1]"
          "[--method][org.freedesktop.FileManager1.ShowItems][['" +
          uri + "']][\"\"]"}},
        {"dbus-send", {}},
        {"xdg-open", {}}}},
      {"DbusSend",
       {{"dbus-send", 0}, {"xdg-open", 0}},
       {{"dbus-send",
         {"[--session][--print-reply][--dest=org.freedesktop.FileManager1][/org/freedesktop/FileManager1]"
          "[org.freedesktop.FileManager1.ShowItems][array:string:" +
          uri + "][string:]"}},
        {"xdg-open", {}}}},
      {"NoFileManagerOnTheBus",
       {{"gdbus", 1}, {"xdg-open", 0}},
       {{"gdbus",
         {"[call][--session][--dest][org.freedesktop.FileManager1][--object-path]"
          "[/org/freedesktop/FileManager1][--method][org.freedesktop.FileManager1.ShowItems][['" +
          uri + "']][\"\"]"}},
        {"xdg-open", {"[" + folder_uri + "]"}}}},
      {"NoDbusClient", {{"xdg-open", 0}}, {{"xdg-open", {"[" + folder_uri + "]"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the scripts together with their call records, so each row starts without helpers and
    // without calls.
    fs::remove_all(bin());
    fs::create_directories(bin());
    for (const auto& [name, status] : c.helpers) install(name, status);
    EXPECT_TRUE(opener().reveal_item_in_dir(file).has_value());
    for (const auto& [name, expected] : c.expected) EXPECT_EQ(calls(name), expected) << name;
  }
}

TEST_F(DesktopOpenerTest, RevealingAFolderShowsItInItsParent) {
  install("xdg-open");
  const fs::path folder = files() / "outputs";
  fs::create_directories(folder);
  // The slash at the end matters: std::filesystem takes the parent of "outputs/" to be "outputs"
  // itself, so without care the folder would be opened instead of the one above it.
  ASSERT_TRUE(opener().reveal_item_in_dir(folder.string() + "/").has_value());
  EXPECT_EQ(calls("xdg-open"), Calls{"[" + file_uri(files()) + "]"});
}

}  // namespace
}  // namespace vexorant::shell
