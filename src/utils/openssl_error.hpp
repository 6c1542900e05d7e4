// The error text of a failed OpenSSL call: what was being done, then the library's own
// description of the first queued error when there is one. The queue is emptied, so
// that the next call on this thread starts clean.
#pragma once

#include <openssl/err.h>

#include <string>
#include <string_view>

namespace vexorant::utils {

inline std::string openssl_error(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace vexorant::utils
