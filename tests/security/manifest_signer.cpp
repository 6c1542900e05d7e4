/*
 * Writes a manifest and its matching signature side by side, creating the folder first because
 * opening a stream would not create it.
 */
#include "manifest_signer.hpp"

#include <fstream>

#include "utils/base64.hpp"

namespace vexorant::security::testing {

void ManifestSigner::write(const std::filesystem::path& folder, std::string_view manifest) const {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "checksums.json", std::ios::binary) << manifest;
  std::ofstream(folder / "checksums.sig", std::ios::binary) << utils::encode_base64(sign(manifest)) << "\n";
}

}  // namespace vexorant::security::testing
