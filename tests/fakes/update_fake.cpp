// The release endpoint fake.
#include "fakes/update_fake.hpp"

#include <algorithm>

namespace vexorant::fakes {

namespace {

// Offers a release manifest and packages as GET routes on a loopback server and counts the
// requests for them in the server's record. The serve calls wrap plain content in a 200 reply and
// hand it to the answer calls, which register the route, so a test can put an error or a chunked
// reply in the same place.
constexpr std::string_view kPackagePrefix = "/packages/";

std::string package_path(std::string_view name) { return std::string(kPackagePrefix) + std::string(name); }

}  // namespace

std::string UpdateFake::package_url(std::string_view name) const { return server_.url(package_path(name)); }

void UpdateFake::serve_manifest(const nlohmann::json& manifest) { answer_manifest(Reply::json(200, manifest.dump())); }

void UpdateFake::answer_manifest(Reply reply) { server_.route("GET", std::string(kManifestPath), std::move(reply)); }

void UpdateFake::serve_package(std::string_view name, std::string bytes) {
  answer_package(name, Reply::text(200, std::move(bytes), "application/octet-stream"));
}

void UpdateFake::answer_package(std::string_view name, Reply reply) {
  server_.route("GET", package_path(name), std::move(reply));
}

// The target URL is on this same server, so `to` needs a reply of its own.
void UpdateFake::redirect_package(std::string_view from, std::string_view to) {
  answer_package(from, Reply::text(302, "", "text/plain").header("Location", package_url(to)));
}

Reply UpdateFake::chunked_package(std::vector<Piece> pieces) {
  return Reply::chunks(200, std::move(pieces), "application/octet-stream");
}

std::size_t UpdateFake::manifest_requests() const {
  const auto seen = server_.requests();
  return static_cast<std::size_t>(
      std::ranges::count_if(seen, [](const RecordedRequest& r) { return r.path == kManifestPath; }));
}

// Goes by the path prefix alone, so other methods count too, and a followed redirect adds a second
// request.
std::size_t UpdateFake::package_requests() const {
  const auto seen = server_.requests();
  return static_cast<std::size_t>(
      std::ranges::count_if(seen, [](const RecordedRequest& r) { return r.path.starts_with(kPackagePrefix); }));
}

}  // namespace vexorant::fakes
