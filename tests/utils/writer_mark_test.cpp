// The machine tag of a writer's mark tells machines and boots apart: two machines of the
// same host name and the first process namespace, or one machine before and after a
// reboot, get two tags.
#include "utils/writer_mark.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vexorant::utils {
namespace {

namespace fs = std::filesystem;

class MachineTagTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& text) {
    const fs::path path = folder_.path() / name;
    std::ofstream(path) << text;
    return path;
  }
  fs::path missing() const { return folder_.path() / "missing"; }

  test_support::TempDir folder_;
};

TEST_F(MachineTagTest, DiffersBetweenMachinesAndBootsAndNotOtherwise) {
  const fs::path one = file("machine-id one", "4c4c4544004a4b1080353cc04f4e4d32\n");
  const fs::path two = file("machine-id two", "9f2a7c1e5b6d4e8f a0b1c2d3e4f50617\n");
  const fs::path boot = file("boot_id", "0b5d3c1e-2f4a-4b6c-8d7e-9f0a1b2c3d4e\n");
  const fs::path reboot = file("boot_id again", "7e6d5c4b-3a29-4817-9605-f4e3d2c1b0a9\n");

  const std::string first = machine_tag_of({one, missing(), boot});
  EXPECT_EQ(first.size(), 8U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(machine_tag_of({one, missing(), boot}), first) << "the same machine and boot";
  EXPECT_NE(machine_tag_of({two, missing(), boot}), first) << "another machine";
  EXPECT_NE(machine_tag_of({one, missing(), reboot}), first) << "another boot";
  // Where systemd wrote none, the id D-Bus kept counts; the one systemd wrote comes first.
  EXPECT_EQ(machine_tag_of({missing(), one, boot}), first);
  EXPECT_EQ(machine_tag_of({one, two, boot}), first);
  EXPECT_NE(machine_tag_of({missing(), two, boot}), first);
}

TEST_F(MachineTagTest, ThisMachinesTagIsItsOwnSourcesTag) {
  EXPECT_EQ(machine_tag(), machine_tag_of(MachineTagSources{}));
  EXPECT_EQ(writer_here(writer_mark()), ::getpid());
}

}  // namespace
}  // namespace vexorant::utils
