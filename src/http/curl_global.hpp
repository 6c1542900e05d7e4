// libcurl's process-wide initialisation, done once whichever thread asks first.
// Internal to the http module.
#pragma once

namespace vexorant::http::detail {

// Runs curl_global_init on the first call (thread-safe); true when libcurl is usable.
bool curl_ready();

}  // namespace vexorant::http::detail
