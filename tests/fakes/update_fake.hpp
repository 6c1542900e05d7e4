// A loopback fake of the release endpoint: the release manifest at "/release/latest.json"
// and update packages under "/packages/<name>", each scripted per test (a manifest, a
// status, bytes that are no JSON, packages whole, in held chunks, cut off, or redirected).
//
//   fakes::UpdateFake releases;
//   releases.serve_manifest({{"version", "0.9.0"}, {"platforms", {{"linux-x86_64",
//       {{"url", releases.package_url("app.bin")}, {"signature", signature}}}}}});
//   releases.serve_package("app.bin", bytes);
//   env.set("VEXORANT_UPDATE_ENDPOINT", releases.manifest_url());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

class UpdateFake {
 public:
  static constexpr std::string_view kManifestPath = "/release/latest.json";

  UpdateFake() = default;

  bool started() const { return server_.started(); }
  const std::string& start_error() const { return server_.start_error(); }

  std::string manifest_url() const { return server_.url(kManifestPath); }
  std::string package_url(std::string_view name) const;

  // 200 with the manifest as JSON.
  void serve_manifest(const nlohmann::json& manifest);
  // Any other answer at the manifest address.
  void answer_manifest(Reply reply);
  // 200 with the bytes and their Content-Length, in one piece.
  void serve_package(std::string_view name, std::string bytes);
  void answer_package(std::string_view name, Reply reply);
  // 302 from one package address to another.
  void redirect_package(std::string_view from, std::string_view to);

  // Bytes sent as chunks of the chunked coding (no Content-Length), one per piece.
  static Reply chunked_package(std::vector<Piece> pieces);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The requests received for the manifest, and for any package.
  std::size_t manifest_requests() const;
  std::size_t package_requests() const;
  LoopbackServer& server() { return server_; }

 private:
  LoopbackServer server_;
};

}  // namespace vexorant::fakes
