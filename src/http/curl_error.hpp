// Turns a libcurl result into the client's error value. Internal to the http module.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "http/error.hpp"

namespace vexorant::http::detail {

struct CurlFailure {
  CURLcode code = CURLE_OK;
  std::string_view message;  // libcurl's error buffer; may be empty
  long os_errno = 0;         // CURLINFO_OS_ERRNO
  long connect_status = 0;   // CURLINFO_HTTP_CONNECTCODE: a proxy's answer to CONNECT
};

// "error sending request for url (<shown_url>): <what happened>", the kind that goes with
// it, and libcurl's own description as the cause. `shown_url` must already be redacted.
Error transport_error(const CurlFailure& failure, std::string_view shown_url);

}  // namespace vexorant::http::detail
