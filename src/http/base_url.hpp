// Where the providers and the release manifest live. The real hosts are the defaults; an
// environment variable per service points a service elsewhere (tests point them at
// loopback fakes). Plain http is accepted only for loopback hosts, so that no key ever
// travels unencrypted off this machine.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http/error.hpp"

namespace vexorant::http {

enum class Service {
  Groq,    // VEXORANT_GROQ_BASE_URL, default https://api.groq.com
  OpenAi,  // VEXORANT_OPENAI_BASE_URL, default https://api.openai.com
  Gemini,  // VEXORANT_GEMINI_BASE_URL, default https://generativelanguage.googleapis.com
  Update,  // VEXORANT_UPDATE_ENDPOINT, the release-manifest URL itself
};

// The environment variable that overrides `service`.
std::string_view base_url_variable(Service service);

// For Groq, OpenAI and Gemini: scheme, host and any path prefix, without a trailing "/",
// ready for an API path to be appended. For Update: the whole release-manifest URL.
// The variable is read on every call; unset or empty means the default. A value that is
// not an absolute URL, has a scheme other than https, or uses http for a host that is
// not loopback is refused with ErrorKind::InvalidUrl.
std::expected<std::string, Error> base_url(Service service);

// The host of the service's real address ("api.groq.com"), whatever the environment says;
// error texts are recognised by it.
std::string_view service_host(Service service);

// The scheme rule alone, for a URL from anywhere; `source` names it in the error text.
std::expected<void, Error> check_service_url(std::string_view url, std::string_view source);

}  // namespace vexorant::http
