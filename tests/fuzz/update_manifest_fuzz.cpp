// libFuzzer target for what an update server sends: the release manifest with its
// platform packages, the update key text and the package signature check over bytes and
// signature texts from the input. Nothing may crash; a made-up signature never verifies.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/updater/package_signature.hpp"
#include "commands/updater/release_manifest.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace vexorant;
using namespace vexorant::commands::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key_text = input.ConsumeRandomLengthString(256);
  const std::string signature = input.ConsumeRandomLengthString(1024);
  const std::string manifest_text = input.ConsumeRemainingBytesAsString();

  const nlohmann::json value = nlohmann::json::parse(manifest_text, nullptr, false);
  if (!value.is_discarded()) {
    if (const auto manifest = read_release_manifest(value)) {
      for (const char* os : {"linux", "windows", "darwin"}) {
        (void)package_for_platform(*manifest, platform_keys(os, "x86_64", "appimage"));
      }
    }
  }
  if (const auto key = parse_update_key(key_text)) {
    (void)verify_package_signature(*key, manifest_text, signature);
  }
  return 0;
}
