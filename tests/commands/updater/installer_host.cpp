// A program that installs one downloaded package as the application does and waits for
// its installer: the update test kills it while the installer runs, as the installer
// itself or a crash would end the application it replaces.
//   installer_host PACKAGE_FILE SIGNATURE_TEXT PUBLIC_KEY_TEXT
// Exits 0 once the installer has ended well, 1 when installation failed, 2 on bad use.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "commands/updater/installer.hpp"

int main(int argc, char** argv) {
  using namespace vexorant::commands::updater;
  if (argc != 4) {
    std::cerr << "usage: installer_host PACKAGE_FILE SIGNATURE_TEXT PUBLIC_KEY_TEXT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto key = parse_update_key(argv[3]);
  if (!key) {
    std::cerr << key.error() << "\n";
    return 2;
  }
  FoundUpdate update;
  update.key = std::move(*key);
  update.package.signature = argv[2];
  const auto installed = install_update(update, package);
  if (!installed) std::cerr << installed.error() << "\n";
  return installed ? 0 : 1;
}
