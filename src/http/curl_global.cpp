// One-time libcurl initialisation. It is never undone: other threads may still hold
// transfers when the process ends, and the operating system reclaims everything anyway.
#include "http/curl_global.hpp"

#include <curl/curl.h>

namespace vexorant::http::detail {

bool curl_ready() {
  // A function-local static is initialised exactly once, even under concurrent calls.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace vexorant::http::detail
