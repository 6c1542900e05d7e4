// Service addresses from the environment with the real hosts as defaults.
#include "http/base_url.hpp"

#include <cstdlib>

#include "http/url.hpp"

namespace vexorant::http {
namespace {

// Picks the address of each service from its environment variable or, when that is unset or empty,
// from a built-in default. One lookup, entry(), supplies both the variable and the default to the
// public functions, so they cannot disagree. An override and a default alike must pass
// check_service_url() before base_url() returns them.
struct ServiceEntry {
  std::string_view variable;
  std::string_view fallback;
};

ServiceEntry entry(Service service) {
  switch (service) {
    case Service::Groq:
      return {"VEXORANT_GROQ_BASE_URL", "https://api.groq.com"};
    case Service::OpenAi:
      return {"VEXORANT_OPENAI_BASE_URL", "https://api.openai.com"};
    case Service::Gemini:
      return {"VEXORANT_GEMINI_BASE_URL", "https://generativelanguage.googleapis.com"};
    case Service::Update:
      break;
  }
  // Update breaks out of the switch to land here, so a value outside the enum also gets an answer.
  return {"VEXORANT_UPDATE_ENDPOINT", "https://download.vexorant.app/release/latest.json"};
}

Error refused(std::string_view source, std::string_view url, std::string_view why) {
  return Error{ErrorKind::InvalidUrl, std::string(source) + " (" + redact_url(url) + ") " + std::string(why), {}};
}

}  // namespace

std::string_view base_url_variable(Service service) { return entry(service).variable; }

std::string_view service_host(Service service) {
  std::string_view host = entry(service).fallback;
  host.remove_prefix(host.find("://") + 3);
  return host.substr(0, host.find('/'));
}

std::expected<void, Error> check_service_url(std::string_view url, std::string_view source) {
  const auto parts = parse_url(url);
  if (!parts) return std::unexpected(refused(source, url, "is not an absolute URL"));
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    if (is_loopback_host(parts->host)) return {};
    return std::unexpected(refused(source, url, "uses plain http, which is allowed only for loopback hosts"));
  }
  return std::unexpected(refused(source, url, "must use https"));
}

std::expected<std::string, Error> base_url(Service service) {
  const ServiceEntry e = entry(service);
  const char* value = std::getenv(std::string(e.variable).c_str());
  std::string url = (value != nullptr && *value != '\0') ? std::string(value) : std::string(e.fallback);
  if (auto checked = check_service_url(url, e.variable); !checked) return std::unexpected(checked.error());
  // Update is a complete document address and keeps its ending. The others lose every trailing
  // slash, so appending "/path" to a base that ended in "//" still gives a single slash.
  if (service != Service::Update) {
    while (url.ends_with('/')) url.pop_back();
  }
  return url;
}

}  // namespace vexorant::http
