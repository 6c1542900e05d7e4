// The libcurl transfer: handle set-up from the request and the client options, the
// callbacks that collect the head and hand out body pieces, and the multi-interface loop
// that a stop request wakes at once.
#include "http/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "http/curl_error.hpp"
#include "http/curl_global.hpp"
#include "http/url.hpp"
#include "utils/ascii.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/decimal_digits.hpp"

namespace vexorant::http::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long one wait in the loop may last when no time-out is closer; only bounds how
// often the loop looks at the idle deadline, since a stop request wakes the wait at once.
constexpr std::chrono::milliseconds kLongestWait{1000};

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;
using Mime = std::unique_ptr<curl_mime, MimeFree>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The first address's rule, applied to every redirect target: the same scheme, and plain
// http only to a loopback host. Empty when the target is admitted, else why not.
std::string redirect_refusal(std::string_view first_scheme, std::string_view target) {
  const auto parts = parse_url(target);
  if (!parts) return "it is not an absolute URL";
  if (parts->scheme != first_scheme) return "it changes the scheme";
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    return "plain http is allowed only for loopback hosts";
  }
  return {};
}

// What the callbacks share with the loop. Every callback runs on the calling thread,
// inside curl_multi_perform; only `cancelled` is touched from another thread.
struct Transfer {
  const HeadHandler& on_head;
  const PieceHandler& on_piece;
  std::atomic<bool> cancelled{false};

  CURL* easy = nullptr;
  std::string_view shown_url;
  std::string first_scheme;  // set when redirects are followed
  bool expects_body = true;
  std::optional<std::uint64_t> max_body;
  std::uint64_t received = 0;
  bool announced_beyond_bound = false;
  // Why the transfer was ended by the client's own rules (a refused redirect, a body
  // over its bound); reported instead of libcurl's "write error".
  std::optional<Error> refusal;

  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  std::exception_ptr failure;

  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;

  void touch() { last_activity = SteadyClock::now(); }

  Flow deliver_head() {
    head_delivered = true;
    return on_head ? on_head(head) : Flow::Continue;
  }

  // Status lines start a new head: interim 1xx answers and followed redirects each come
  // with their own, and only the last head before the body is the response's. False ends
  // the transfer (the head broke one of the client's rules).
  bool header_line(std::string_view line) {
    if (head_delivered) return true;  // trailers after a chunked body
    if (line.starts_with("HTTP/")) {
      head = ResponseHead{};
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        const std::string_view code = line.substr(space + 1, 3);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
        if (ec == std::errc{} && end == code.data() + code.size()) head.status = static_cast<std::uint16_t>(value);
      }
      return true;
    }
    const std::string_view content = trim(line);
    if (content.empty()) return head_complete();
    if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
      if (!head.headers.empty()) {
        head.headers.back().value += ' ';
        head.headers.back().value += content;
      }
      return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    return true;
  }

  // The blank line after a head: before libcurl follows a redirect or reads a body.
  bool head_complete() {
    if (head.status < 200) return true;  // an interim answer; the real head follows
    const bool redirect = head.status >= 300 && head.status <= 399 && head.status != 304;
    if (!first_scheme.empty() && redirect) {
      const auto location = head.header("Location");
      if (!location) return true;
      char* current = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
      const auto target = resolve_url(current != nullptr ? current : "", *location);
      const std::string why = target ? redirect_refusal(first_scheme, *target) : target.error();
      if (why.empty()) return true;
      refusal = Error{ErrorKind::RedirectRefused,
                      "error sending request for url (" + std::string(shown_url) + "): redirect to (" +
                          redact_url(target ? *target : *location) + ") refused: " + why,
                      {}};
      return false;
    }
    if (max_body && expects_body) {
      const auto announced = head.header("Content-Length");
      const auto length = announced ? utils::parse_decimal_digits(*announced) : std::nullopt;
      // Refused at the first body byte, once the head has been delivered: the caller
      // learns the status and headers of what it was not given.
      announced_beyond_bound = length && *length > *max_body;
    }
    return true;
  }

  // Counts a body piece against the bound; false once the bound is passed.
  bool within_bound(std::size_t n) {
    received += n;
    if (!max_body || (!announced_beyond_bound && received <= *max_body)) return true;
    refusal = body_too_large(*max_body);
    return false;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.touch();
  try {
    if (!t.header_line(std::string_view(data, n))) return 0;
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.touch();
  if (t.cancelled.load()) return 0;
  try {
    if (!t.head_delivered && t.deliver_head() == Flow::Stop) {
      t.stopped = true;
      return 0;
    }
    if (!t.within_bound(n)) return 0;
    if (t.on_piece && t.on_piece(std::string_view(data, n)) == Flow::Stop) {
      t.stopped = true;
      return 0;
    }
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
  t.touch();
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  if (downloaded != t.downloaded || uploaded != t.uploaded) {
    t.downloaded = downloaded;
    t.uploaded = uploaded;
    t.touch();
  }
  return t.cancelled.load() ? 1 : 0;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const Header& h) { return utils::equals_ignoring_ascii_case(h.name, name); });
}

// libcurl reads "Name:" as "remove this header" and "Name;" as "send it empty".
std::string header_line_for(const Header& h) { return h.value.empty() ? h.name + ";" : h.name + ": " + h.value; }

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

Error setup_error(std::string_view shown_url, std::string what) {
  return Error{ErrorKind::Other, "error sending request for url (" + std::string(shown_url) + "): " + what, {}};
}

long milliseconds(std::chrono::milliseconds value) {
  // libcurl reads 0 as "no limit"; a zero limit is meant as "none at all", so the
  // shortest limit libcurl has stands in for it.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(value.count(), 1));
}

// Builds the multipart body. A part's file name stays exactly as given (libcurl would
// otherwise take the file's base name), and a part with a file name but no type goes as
// application/octet-stream instead of a type guessed from the name's extension.
std::expected<Mime, Error> build_form(CURL* easy, const FormBody& form, std::string_view shown_url) {
  Mime mime(curl_mime_init(easy));
  if (!mime) return std::unexpected(setup_error(shown_url, "out of memory"));
  for (const FormPart& part : form.parts) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (p == nullptr) return std::unexpected(setup_error(shown_url, "out of memory"));
    CURLcode rc = curl_mime_name(p, part.name.c_str());
    if (const auto* bytes = std::get_if<std::string>(&part.data)) {
      if (rc == CURLE_OK) rc = curl_mime_data(p, bytes->data(), bytes->size());
    } else {
      const auto& path = std::get<std::filesystem::path>(part.data);
      if (rc == CURLE_OK) rc = curl_mime_filedata(p, path.c_str());
      if (rc == CURLE_READ_ERROR) {
        return std::unexpected(
            Error{ErrorKind::Body, "builder error: cannot read the file of multipart part \"" + part.name + "\"", {}});
      }
    }
    if (rc == CURLE_OK) rc = curl_mime_filename(p, part.file_name ? part.file_name->c_str() : nullptr);
    const char* type = part.content_type ? part.content_type->c_str()
                       : part.file_name  ? "application/octet-stream"
                                         : nullptr;
    if (rc == CURLE_OK && type != nullptr) rc = curl_mime_type(p, type);
    if (rc != CURLE_OK) return std::unexpected(setup_error(shown_url, curl_easy_strerror(rc)));
  }
  return mime;
}

// Everything a running transfer owns; destroyed in reverse order of declaration.
struct Handles {
  Easy easy;
  HeaderList headers;
  Mime mime;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

std::expected<void, Error> configure(Handles& h, Transfer& t, const ClientOptions& options, const Request& request,
                                     std::string_view shown_url) {
  CURL* e = h.easy.get();
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode result) {
    if (rc == CURLE_OK) rc = result;
  };

  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error_buffer));
  set(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  // A redirect keeps the first address's scheme; the host rule is checked on each head.
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, t.first_scheme.empty() ? "http,https" : t.first_scheme.c_str()));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  // Always explicit, so that libcurl never falls back to the proxy variables of the
  // environment, and no no_proxy variable can turn a given proxy off.
  set(curl_easy_setopt(e, CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : ""));
  set(curl_easy_setopt(e, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  // Certificates are checked against the system's store, which on Linux is OpenSSL's: a
  // bundle named by SSL_CERT_FILE takes the place of the distribution's, as it does for
  // every program that reads OpenSSL's default paths (libcurl reads only its own built-in
  // bundle otherwise).
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    set(curl_easy_setopt(e, CURLOPT_CAINFO, bundle));
    set(curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, bundle));
  }
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L));
  set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects)));
  if (options.connect_timeout)
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*options.connect_timeout)));
  if (options.total_timeout) set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(*options.total_timeout)));
  if (options.low_rate && options.low_rate->over.count() > 0) {
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_rate->bytes_per_second)));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_rate->over.count())));
  }
  if (!options.user_agent.empty()) set(curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str()));

  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t));
  set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));

  // Method and body.
  const std::string& method = request.method;
  const bool has_body = !std::holds_alternative<NoBody>(request.body);
  if (method == "GET" && !has_body) {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else if (method == "HEAD" && !has_body) {
    set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
  } else {
    if (const auto* bytes = std::get_if<BytesBody>(&request.body)) {
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->data.size())));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, bytes->data.data()));
    } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
      auto mime = build_form(e, *form, shown_url);
      if (!mime) return std::unexpected(mime.error());
      h.mime = *std::move(mime);
      set(curl_easy_setopt(e, CURLOPT_MIMEPOST, h.mime.get()));
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      // These methods announce an empty body with "Content-Length: 0".
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
    }
    if (method != "POST") set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }

  // Headers: the caller's in their order, then what the body needs.
  bool listed = true;
  for (const Header& header : request.headers) listed = listed && append_header(h.headers, header_line_for(header));
  if (const auto* bytes = std::get_if<BytesBody>(&request.body);
      bytes != nullptr && !has_header(request.headers, "Content-Type")) {
    // Without a type libcurl would claim "application/x-www-form-urlencoded".
    listed = listed && append_header(h.headers, bytes->content_type.empty() ? "Content-Type:"
                                                                            : "Content-Type: " + bytes->content_type);
  }
  // No "Expect: 100-continue" round trip: servers that ignore it cost a second per request.
  if (!has_header(request.headers, "Expect")) listed = listed && append_header(h.headers, "Expect:");
  if (!listed) return std::unexpected(setup_error(shown_url, "out of memory"));
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers.get()));

  if (rc != CURLE_OK) return std::unexpected(setup_error(shown_url, utils::to_ascii_lower(curl_easy_strerror(rc))));
  return {};
}

Error cancelled() { return Error{ErrorKind::Cancelled, std::string(utils::cancelled_error), {}}; }

Error idle_timeout(std::string_view shown_url) {
  return Error{ErrorKind::Timeout,
               "error sending request for url (" + std::string(shown_url) + "): operation timed out",
               {"no data sent or received within the idle time-out"}};
}

}  // namespace

std::expected<StreamResult, Error> run_transfer(const ClientOptions& options, const Request& request,
                                                const HeadHandler& on_head, const PieceHandler& on_piece,
                                                std::stop_token stop) {
  const std::string shown_url = redact_url(request.url);
  if (auto valid = validate_request(request); !valid) return std::unexpected(valid.error());
  auto parts = parse_url(request.url);
  if (!parts) {
    return std::unexpected(
        Error{ErrorKind::InvalidUrl, "builder error for url (" + shown_url + "): " + parts.error(), {}});
  }
  if (parts->scheme != "http" && parts->scheme != "https") {
    return std::unexpected(
        Error{ErrorKind::InvalidUrl, "builder error for url (" + shown_url + "): URL scheme is not http or https", {}});
  }
  if (!curl_ready()) return std::unexpected(setup_error(shown_url, "libcurl could not be initialised"));
  if (stop.stop_requested()) return std::unexpected(cancelled());

  Handles handles;
  handles.easy.reset(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!handles.easy || !multi) return std::unexpected(setup_error(shown_url, "out of memory"));

  Transfer t{on_head, on_piece};
  t.easy = handles.easy.get();
  t.shown_url = shown_url;
  if (options.follow_redirects) t.first_scheme = parts->scheme;
  t.expects_body = request.method != "HEAD";
  t.max_body = request.max_body_bytes;
  if (auto configured = configure(handles, t, options, request, shown_url); !configured) {
    return std::unexpected(configured.error());
  }
  if (curl_multi_add_handle(multi.get(), handles.easy.get()) != CURLM_OK) {
    return std::unexpected(setup_error(shown_url, "could not start the transfer"));
  }

  CURLcode result = CURLE_OK;
  bool done = false;
  bool idle_expired = false;
  CURLMcode loop_error = CURLM_OK;
  {
    // Registered after the handles exist and unregistered (waiting for a callback that is
    // running on another thread) before they go away.
    std::stop_callback wake(stop, [&t, m = multi.get()] {
      t.cancelled.store(true);
      curl_multi_wakeup(m);
    });
    t.touch();
    while (!t.cancelled.load()) {
      int running = 0;
      loop_error = curl_multi_perform(multi.get(), &running);
      if (loop_error != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          done = true;
        }
      }
      if (done || t.cancelled.load()) break;

      auto wait = kLongestWait;
      if (options.idle_timeout) {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t.last_activity);
        if (quiet >= *options.idle_timeout) {
          idle_expired = true;
          break;
        }
        wait = std::min(wait, *options.idle_timeout - quiet);
      }
      loop_error =
          curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
      if (loop_error != CURLM_OK) break;
    }
  }

  CurlFailure failure{result, handles.error_buffer, 0, 0};
  curl_easy_getinfo(handles.easy.get(), CURLINFO_OS_ERRNO, &failure.os_errno);
  curl_easy_getinfo(handles.easy.get(), CURLINFO_HTTP_CONNECTCODE, &failure.connect_status);
  curl_multi_remove_handle(multi.get(), handles.easy.get());

  if (t.failure) std::rethrow_exception(t.failure);
  if (t.cancelled.load() && !(done && result == CURLE_OK)) return std::unexpected(cancelled());
  if (t.refusal) return std::unexpected(std::move(*t.refusal));
  if (idle_expired) return std::unexpected(idle_timeout(shown_url));
  if (loop_error != CURLM_OK) return std::unexpected(setup_error(shown_url, curl_multi_strerror(loop_error)));
  if (result == CURLE_WRITE_ERROR && t.stopped) return StreamResult{std::move(t.head), true};
  if (result != CURLE_OK) return std::unexpected(transport_error(failure, shown_url));

  if (!t.head_delivered) {
    const Flow ignored = t.deliver_head();
    (void)ignored;
  }
  return StreamResult{std::move(t.head), false};
}

}  // namespace vexorant::http::detail
