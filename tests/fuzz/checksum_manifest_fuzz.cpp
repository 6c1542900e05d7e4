// libFuzzer target for the checksum manifest shipped beside the program: the manifest and
// signature files are written from the input and loaded the way the program loads them,
// and the manifest text is also read on its own. A made-up signature never verifies, so a
// load that succeeds is a broken check.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "security/checksum_manifest.hpp"

using namespace vexorant;

namespace {

// Any valid Ed25519 public key will do: a signature that verifies under it cannot be
// found by mutation.
constexpr std::string_view kPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto made = std::filesystem::temp_directory_path() / ("checksum-manifest-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string signature = input.ConsumeRandomLengthString(256);
  const std::string manifest = input.ConsumeRemainingBytesAsString();

  (void)security::visit_checksum_manifest(manifest);

  write(folder() / "checksums.json", manifest);
  write(folder() / "checksums.sig", signature);
  const security::ManifestSources sources{std::nullopt, folder(), kPublicKeyHex};
  const auto loaded = security::load_checksum_manifest(sources);
  fuzz::require(!loaded.has_value());
  fuzz::require(!loaded.error().empty());
  return 0;
}
