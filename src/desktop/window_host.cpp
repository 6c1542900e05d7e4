// The GTK window host. Everything here runs on the main thread; answers and events that
// arrive from other threads are posted to it first.
#include "desktop/window_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "config/identity.hpp"
#include "desktop/bridge_message.hpp"
#include "desktop/dialog_service.hpp"
#include "desktop/drag_drop.hpp"
#include "desktop/file_range_stream.hpp"
#include "desktop/gtk_window.hpp"
#include "desktop/info_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/window_service.hpp"
#include "desktop/window_state.hpp"
#include "json/io.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/asset_scope.hpp"
#include "shell/channel.hpp"
#include "shell/event_service.hpp"
#include "shell/media_file_server.hpp"
#include "shell/page_protocol.hpp"

namespace vexorant::desktop {

namespace {

// Runs the application's windows: it registers the page and asset schemes, builds a web view per
// window, passes calls from the page to the command handler, and sends answers and events back as
// small scripts. Views are known by number, and callbacks carry that number instead of a pointer,
// so a late one simply finds nothing. A call goes from the script message through take_call to the
// handler, and its answer returns through the main loop. Every way out ends in finish, which saves
// the main window's state, destroys the windows and stops the loop.
constexpr const char* kPageScheme = "vexorant";
constexpr const char* kAssetScheme = "asset";
constexpr std::string_view kPageOrigin = "vexorant://localhost";
constexpr const char* kBridgeName = "vexorant";
constexpr const char* kProbeBridgeName = "vexorantProbe";

bool is_local_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

// Keeps the loopback address away from a proxy that the environment names. WebKit's
// network process takes its proxy from these variables; without the exception it would
// send the player's requests for the loopback media server, prefix and path included, to
// the proxy, which can neither reach that server nor should learn its prefix. Set before
// the first web view starts that process, which inherits the environment.
void keep_loopback_off_proxies() {
  // Programs differ in which spelling they read, so each is checked and extended separately.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* current = std::getenv(name);
    std::string value = current != nullptr ? current : "";
    bool listed = false;
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      std::string_view entry = std::string_view(value).substr(at, comma - at);
      while (entry.starts_with(' ')) entry.remove_prefix(1);
      while (entry.ends_with(' ')) entry.remove_suffix(1);
      listed = listed || entry == "127.0.0.1";
      at = comma + 1;
    }
    if (listed) continue;
    // Existing exceptions are kept and the address is added behind them.
    value = value.empty() ? "127.0.0.1" : value + ",127.0.0.1";
    ::setenv(name, value.c_str(), 1);
  }
}

// The media type of a local file, from its name and, where the name says nothing, its
// first bytes.
std::string guess_content_type(const std::filesystem::path& path) {
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  // Either step may yield null; the generic type then stands in, and g_free accepts null.
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// One window with its web view. The window contains the web view, so destroying the window takes
// both, and the two pointers must not be used after that.
struct View {
  int id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  // Set when the host loaded the application's own page here: such a view never navigates
  // to another origin.
  bool own_page = false;
  // Listener id -> event name, as the page registered them; a new document starts empty.
  std::map<std::uint64_t, std::string> listeners;
  // Empty when the configuration turns drag and drop off.
  std::unique_ptr<DropTarget> drop;
};

// Owns the views and everything their callbacks need. The GTK and WebKit callbacks are static
// functions that reach the object through current() or through the pointer they were registered
// with, while work from other threads reaches it through the weak handle in alive_.
class Host {
 public:
  Host(shell::AppHandle app, const WindowHostOptions& options)
      : app_(std::move(app)),
        options_(options),
        scope_(std::make_shared<shell::AssetScope>(options.context->app.security.asset_protocol.allow,
                                                   shell::system_path_variables())) {
    // Without a data folder the state file path stays empty, and finish then skips saving.
    if (auto dir = app_->app_data_dir()) {
      state_file_ = *dir / kWindowStateFile;
      app_data_dir_ = *dir;
    }
  }

  HostExit run() {
    // The order matters: the environment must be set before WebKit starts its network process, the
    // schemes must exist before the first page loads, and the media server must be up before
    // create_view, which puts its address into the page.
    keep_loopback_off_proxies();
    register_schemes();
    start_media_server();
    // Events from any thread reach the pages through the main thread.
    app_->events().listen([alive = alive_](const std::string& event, const std::string& payload) {
      // The texts are copied into the posted work because the emitting thread's strings may be
      // gone when it runs. The lock keeps the host alive for the length of the delivery.
      post_to_main([alive, event, payload] {
        if (auto host = alive->lock()) host->deliver_event(event, payload);
      });
    });
    // Setup waits for the running loop, because a failed setup calls finish, and gtk_main_quit
    // needs a loop to end.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<Host*>(self)->start();
          return G_SOURCE_REMOVE;
        },
        this);
    // The signal itself is taken by the program's watcher thread; the loop only hears that
    // it came, through a descriptor, so nothing runs in a signal handler.
    if (options_.stop_fd >= 0) {
      stop_watch_ = g_unix_fd_add(
          options_.stop_fd, G_IO_IN,
          [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* host = static_cast<Host*>(self);
            // Returning G_SOURCE_REMOVE drops the watch, so its number is cleared first; otherwise
            // run would try to remove a source that no longer exists.
            host->stop_watch_ = 0;
            host->finish({});
            return G_SOURCE_REMOVE;
          },
          this);
    }
    gtk_main();
    // The loop ended otherwise: the watch must not outlive the host.
    if (stop_watch_ != 0) g_source_remove(stop_watch_);
    return exit_;
  }

 private:
  // The loop is ready: create "main" from the configuration, run setup, open the probe's windows.
  void start() {
    // The stop descriptor may have fired before this idle callback had its turn; no window may be
    // created once the loop has been told to end.
    if (finished_) return;
    const auto& config = options_.context->main_window;
    states_ = load_window_states(state_file_);
    View& main = create_view(config.label, config, true);
    // Restored while the window is still hidden, so it does not first appear at the configured
    // size.
    const auto saved = states_.find(config.label);
    if (saved != states_.end()) {
      restore_window_state(GTK_WINDOW(main.window), saved->second, config);
    }
    std::string url = fmt::format("{}/{}", kPageOrigin, config.url.value);
    // Set before the load, so the navigation rule already holds for the first request.
    main.own_page = true;
    webkit_web_view_load_uri(main.web_view, url.c_str());
    // Added before setup runs, so the setup hook can find the window and drive it.
    app_->add_window(std::make_shared<shell::Window>(config.label, std::make_shared<GtkWindowBackend>(main.window)));

    if (auto ready = options_.setup(); !ready) {
      // The error text also marks this exit as fatal, which keeps finish from saving the window
      // state.
      finish({.status = 101, .fatal = ready.error()});
      return;
    }
    if (options_.probe) {
      if (options_.probe->on_started) options_.probe->on_started(app_);
      for (const auto& extra : options_.probe->extra_windows) {
        // Extra windows share the main window's configuration but get no saved state, as
        // remember_state handles the main view alone.
        View& view = create_view(extra.label, config, false);
        view.own_page = is_local_page(extra.url);
        if (extra.html.empty()) {
          webkit_web_view_load_uri(view.web_view, extra.url.c_str());
        } else {
          webkit_web_view_load_html(view.web_view, extra.html.c_str(), extra.url.c_str());
        }
        // These are shown here, unlike the main window, which stays hidden until its backend is
        // told to show it.
        gtk_widget_show_all(view.window);
      }
    }
  }

  // Builds a view from the inside out: the content manager with its scripts and message handlers,
  // then the web view that uses it, then the window around both. The view enters views_ last, so
  // find_view does not see it while it is being built. The caller decides what to load.
  View& create_view(const std::string& label, const config::WindowConfig& config, bool is_main) {
    auto view = std::make_unique<View>();
    view->id = next_view_id_++;
    view->label = label;
    view->window = create_gtk_window(config, options_.context->default_window_icon);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, kBridgeName);
    // No server means no script, and the page then finds no media address.
    if (media_) add_media_base(content);
    // The signal detail must match the registered handler name. The view's number sits in a small
    // heap value that GLib frees together with the connection.
    g_signal_connect_data(
        content, "script-message-received::vexorant", G_CALLBACK(&Host::on_bridge_message), new int(view->id),
        [](gpointer data, GClosure*) { delete static_cast<int*>(data); }, GConnectFlags(0));
    if (options_.probe) {
      webkit_user_content_manager_register_script_message_handler(content, kProbeBridgeName);
      g_signal_connect_data(
          content, "script-message-received::vexorantProbe", G_CALLBACK(&Host::on_probe_message), new int(view->id),
          [](gpointer data, GClosure*) { delete static_cast<int*>(data); }, GConnectFlags(0));
      if (options_.probe->user_script) {
        const std::string source = options_.probe->user_script(label);
        // Runs in the top frame only, once the document has been parsed.
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
      }
    }
    view->web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // The web view keeps its own reference to the content manager.
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view->web_view), "vexorant-view", GINT_TO_POINTER(view->id));
    configure_web_view(view->web_view, config);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Host::on_load_changed), GINT_TO_POINTER(view->id));
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Host::on_decide_policy), GINT_TO_POINTER(view->id));
    if (config.drag_drop_enabled) {
      // The drop hooks keep the number rather than the view, so an event for a closed window is
      // dropped by the lookup.
      const int view_id = view->id;
      view->drop = std::make_unique<DropTarget>(
          view->web_view,
          DropTargetHooks{
              .send =
                  [this, view_id](std::string_view event, const nlohmann::json& payload) {
                    if (View* target = find_view(view_id)) {
                      deliver_to_view(*target, std::string(event), json::write_text(payload));
                    }
                  },
              .dropped =
                  [this](const std::vector<std::filesystem::path>& paths) {
                    // A dropped file or folder may be read by the page, as a picked one may.
                    for (const auto& path : paths) scope_->allow(path);
                  },
          });
    }
    // The container takes ownership of the new web view, so the host never releases it separately.
    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web_view));
    // Only the web view is made visible; the window around it stays hidden.
    gtk_widget_show(GTK_WIDGET(view->web_view));
    g_object_set_data(G_OBJECT(view->window), "vexorant-view", GINT_TO_POINTER(view->id));
    g_signal_connect(view->window, "delete-event", G_CALLBACK(&Host::on_delete), GINT_TO_POINTER(view->id));
    g_signal_connect(view->window, "configure-event", G_CALLBACK(&Host::on_configure), GINT_TO_POINTER(view->id));
    if (is_main) main_view_ = view->id;
    // Moving the owning pointer into the map does not move the view itself, so this reference
    // stays valid until the view is erased.
    View& out = *view;
    views_.emplace(view->id, std::move(view));
    return out;
  }

  View* find_view(int id) {
    const auto found = views_.find(id);
    return found == views_.end() ? nullptr : found->second.get();
  }

  View* find_view(std::string_view label) {
    // The map is ordered by number, so if two windows share a label the older one is found.
    for (auto& [id, view] : views_) {
      if (view->label == label) return view.get();
    }
    return nullptr;
  }

  // ---- protocols ----

  void register_schemes() {
    // The views are created in the default context, so registering the schemes once here covers
    // every window.
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, kAssetScheme}) {
      // As a secure scheme its content is not blocked as mixed content; as a CORS-enabled one it
      // can be fetched across origins, subject to the allow header that asset_headers adds.
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kPageScheme, &Host::on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, &Host::on_asset_request, this, nullptr);
  }

  void respond(WebKitURISchemeRequest* request, int status, std::string content_type, const HeaderList& headers,
               std::string body) {
    // The memory stream only points at the bytes, so the text is moved to the heap and tied to the
    // stream. The stream's own free function does nothing because the attached data deletes the
    // string, and doing both would free it twice.
    auto* text = new std::string(std::move(body));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(text->data(), static_cast<gssize>(text->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "vexorant-body", text,
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    respond_with_stream(request, status, content_type, headers, stream, static_cast<gint64>(text->size()));
  }

  // Takes over `stream`.
  void respond_with_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           const HeaderList& headers, GInputStream* stream, gint64 length) {
    // The probe hears of the answer before WebKit gets it.
    if (options_.probe && options_.probe->on_response) {
      options_.probe->on_response(webkit_uri_scheme_request_get_uri(request), status, headers);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    // The response takes over the header list, which is why it is not freed here.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    // The response holds its own reference to the stream; dropping this one completes the
    // takeover.
    g_object_unref(stream);
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto& host = *static_cast<Host*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    shell::PageResponse page =
        shell::serve_page_request(*host.options_.pages, host.options_.context->app.security.csp, path ? path : "/");
    host.respond(request, page.status, page.content_type, page.headers, std::move(page.body));
  }

  // The page's media player cannot read the asset protocol (see media_file_server.hpp):
  // it gets the same files from the loopback server. Without the server, images and fonts
  // still come through the asset protocol; only a video cannot play.
  void start_media_server() {
    HeaderList headers = asset_headers({});
    headers.emplace_back("Content-Security-Policy", options_.context->app.security.csp);
    // The server shares the scope object itself, so a file allowed later, by a drop for example,
    // needs no restart to become playable.
    shell::MediaFileServerOptions media{.scope = scope_, .content_type = &guess_content_type, .headers = headers};
    if (options_.probe) {
      media.after_check = options_.probe->after_asset_check;
      if (options_.probe->on_response) {
        media.on_answer = [hook = options_.probe->on_response](std::string_view path, int status,
                                                               const HeaderList& sent) {
          // The prefix lets the probe tell these answers from those of the two schemes, which are
          // reported with their full address.
          hook("media:" + std::string(path), status, sent);
        };
      }
    }
    // A failed start is not an error for the host; media_ just stays null.
    if (auto started = shell::MediaFileServer::start(std::move(media))) media_ = std::move(*started);
  }

  // The server's address for the application's own pages only, before their scripts run.
  void add_media_base(WebKitUserContentManager* content) const {
    // Doubled braces are fmt's escape for single ones, and writing the address as JSON gives a
    // quoted script literal. A property defined this way cannot be reassigned by the page.
    const std::string source = fmt::format(
        "if (location.protocol === 'vexorant:' && location.host === 'localhost') "
        "Object.defineProperty(window, '__VEXORANT_MEDIA__', {{ value: {} }});",
        json::write_text(nlohmann::json(media_->base_url())));
    // The list of address patterns ends with a null entry.
    const gchar* const allow[] = {"vexorant://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // What one asset request carries to its worker and back.
  struct AssetJob {
    // Shared ownership, because the worker may still be checking a path after the host is gone.
    std::shared_ptr<shell::AssetScope> scope;
    std::function<void(const std::filesystem::path&)> after_check;
    // The job copies the path and the range, since the worker must not touch the WebKit request,
    // which belongs to the main thread.
    std::string path;
    std::optional<std::string> range;
    // Written by the worker and read on the main thread only after the task has completed, so no
    // lock is needed.
    shell::AssetAnswer answer;
    std::string content_type;
  };

  // The scope check, the open and the media type guess touch the file system, so they run
  // on a GIO worker; the answer is finished on the main thread, and its body is read from
  // the opened file by GIO's workers as WebKit asks for it.
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto& host = *static_cast<Host*>(self);
    // Only the application's own pages may read local files.
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    // The address of the view's current page decides; a view that has no address yet is refused
    // too.
    const char* requester_uri = requester ? webkit_web_view_get_uri(requester) : nullptr;
    if (requester_uri == nullptr || !is_local_page(requester_uri)) {
      host.respond(request, 403, "text/plain; charset=utf-8", asset_headers({}), "Forbidden");
      return;
    }
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // "my%20clip.png" becomes "my clip.png". Unescaping fails on a malformed escape or an escaped
    // zero byte, and the path is then empty.
    gchar* unescaped = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
    auto* job = new AssetJob{.scope = host.scope_, .path = unescaped ? unescaped : ""};
    g_free(unescaped);
    if (host.options_.probe && host.options_.probe->after_asset_check) {
      job->after_check = host.options_.probe->after_asset_check;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* range = soup_message_headers_get_one(headers, "Range")) job->range = range;
    }
    // The extra reference keeps the request alive while the worker runs; on_asset_answered gives
    // it back.
    GTask* task = g_task_new(nullptr, nullptr, &Host::on_asset_answered, g_object_ref(request));
    // The task owns the job, which therefore lives until the completion callback has returned.
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<AssetJob*>(data); });
    g_task_run_in_thread(task, [](GTask* done, gpointer, gpointer data, GCancellable*) {
      auto& work = *static_cast<AssetJob*>(data);
      const std::filesystem::path path = work.path;
      work.answer = shell::answer_asset_request(
          *work.scope, path, work.range ? std::optional<std::string_view>(*work.range) : std::nullopt,
          work.after_check ? std::function<void()>([&] { work.after_check(path); }) : std::function<void()>());
      // Only an opened file needs a guess; refusals are sent as plain text.
      if (work.answer.file) work.content_type = guess_content_type(work.answer.file->path);
      // The value has no meaning beyond "done": the result travels in the job.
      g_task_return_boolean(done, TRUE);
    });
    // The running task holds its own reference.
    g_object_unref(task);
  }

  static void on_asset_answered(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto& job = *static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
    Host* host = current();
    if (host == nullptr) {
      // The request has to be finished even without a host, or WebKit would keep waiting for it.
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the window has closed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    } else if (job.answer.file) {
      const shell::ByteRange range = job.answer.range;
      // Releasing the descriptor passes it to the stream, which closes it. For bytes 100 to 199
      // the stream starts at 100 with a length of 100, and that length is also announced to
      // WebKit.
      GInputStream* stream = file_range_stream_new(job.answer.file->fd.release(), range.first, range.length);
      host->respond_with_stream(request, job.answer.status, job.content_type, asset_headers(job.answer.headers),
                                stream, static_cast<gint64>(range.length));
    } else {
      host->respond(request, job.answer.status, "text/plain; charset=utf-8", asset_headers(job.answer.headers),
                    job.answer.text);
    }
    g_object_unref(request);
  }

  // The page's origin may read the answer, and its range headers.
  static HeaderList asset_headers(HeaderList headers) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length");
    return headers;
  }

  // ---- bridge ----

  static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* host = current();
    if (host == nullptr) return;
    View* view = host->find_view(*static_cast<int*>(data));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The view may have closed since the message was posted, and a value that is not text cannot
    // be a bridge message; both are dropped without an answer.
    if (view == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto message = read_bridge_message(text != nullptr ? text : "");
    g_free(text);
    if (message) {
      host->take_call(*view, *message);
    } else {
      host->refuse(*view, message.error().id, message.error().error);
    }
  }

  // A message that is no call answered by the id it names, where the page's client can
  // match it to a call.
  void refuse(View& view, const nlohmann::json& id, const std::string& error) {
    // Without a usable number the page could not match the answer to a call, so nothing is sent.
    if (!id.is_number_unsigned()) return;
    answer(view.id, id.get<std::uint64_t>(), std::unexpected(error));
  }

  static void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* host = current();
    if (host == nullptr || !host->options_.probe || !host->options_.probe->on_message) return;
    View* view = host->find_view(*static_cast<int*>(data));
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    host->options_.probe->on_message(view ? view->label : "", text ? text : "");
    g_free(text);
  }

  void take_call(View& view, const nlohmann::json& message) {
    // An object with an unsigned id and a text command is the least that makes a call; the reads
    // below rely on this check.
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
      return;  // not a call of the page's client; there is no id to answer
    }
    const std::uint64_t call_id = message["id"].get<std::uint64_t>();
    // The origin is taken from the web view's address when the message is handled, not from
    // anything the message says about itself.
    const char* uri = webkit_web_view_get_uri(view.web_view);
    const bool local = uri != nullptr && is_local_page(uri);
    shell::Invoke call{
        .command = message["cmd"].get<std::string>(),
        .window_label = view.label,
        .webview_label = view.label,
        .origin = local ? shell::Origin::local : shell::Origin::remote,
        .origin_url = local || uri == nullptr ? std::string() : std::string(uri),
        .responder = shell::Responder([alive = alive_, view_id = view.id, call_id](shell::Answer answer) {
          // A command may answer from any thread and after its window has closed, so the responder
          // carries only numbers and the weak handle; the view is looked up again on the main
          // thread.
          post_to_main([alive, view_id, call_id, answer = std::move(answer)] {
            if (auto host = alive->lock()) host->answer(view_id, call_id, answer);
          });
        }),
    };
    // Arguments of any other type are ignored and the payload keeps its default.
    if (const auto args = message.find("args"); args != message.end() && args->is_object()) {
      call.payload = *args;
    }
    // Copied because a service command can close this very window, after which the view reference
    // would dangle.
    const int view_id = view.id;
    // The callback offers the commands that need the window layer; it returns false for those it
    // does not handle.
    options_.handle(std::move(call), [this, view_id](shell::Invoke& c) { return take_service_call(view_id, c); });
  }

  void answer(int view_id, std::uint64_t call_id, const shell::Answer& answer) {
    View* view = find_view(view_id);
    if (view == nullptr) return;
    // A result is already JSON and goes in as it is, while an error is turned into a JSON string:
    // call 7 failing with "no" ends in __answer(7,false,"no"). The leading test makes the script
    // do nothing in a page without the bridge object.
    const std::string script =
        answer ? fmt::format("window.__VEXORANT__&&window.__VEXORANT__.__answer({},true,{})", call_id, answer->text)
               : fmt::format("window.__VEXORANT__&&window.__VEXORANT__.__answer({},false,{})", call_id,
                             json::write_text(nlohmann::json(answer.error())));
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    // Failures and refusals count as a first answer too.
    if (!first_answered_) {
      first_answered_ = true;
      if (options_.probe && options_.probe->on_first_answer) options_.probe->on_first_answer();
    }
  }

  // To every page of the application's own origin that listens, or with `target` set only
  // to the pages of windows with that label.
  void deliver_event(const std::string& event, const std::string& payload, const std::string* target = nullptr) {
    // Channel messages skip the listener check, so a page gets them without having registered for
    // the event.
    const bool channel = event == shell::kChannelEvent;
    const std::string script =
        fmt::format("window.__VEXORANT__&&window.__VEXORANT__.__event({},{})", json::write_text(event), payload);
    // Each page gets the script at most once, however many handlers it registered; the page passes
    // it on to them.
    for (auto& [id, view] : views_) {
      if (target != nullptr && view->label != *target) continue;
      if (channel || listens(*view, event)) evaluate_in_page(*view, script);
    }
  }

  // One window's page only, and only if it listens.
  void deliver_to_view(View& view, const std::string& event, const std::string& payload) {
    if (!listens(view, event)) return;
    evaluate_in_page(
        view, fmt::format("window.__VEXORANT__&&window.__VEXORANT__.__event({},{})", json::write_text(event), payload));
  }

  static bool listens(const View& view, const std::string& event) {
    return std::ranges::any_of(view.listeners, [&event](const auto& entry) { return entry.second == event; });
  }

  static void evaluate_in_page(View& view, const std::string& script) {
    // Checked at every delivery, because the view may have moved to another address since its
    // listeners were registered.
    const char* uri = webkit_web_view_get_uri(view.web_view);
    if (uri == nullptr || !is_local_page(uri)) return;  // no event leaves for another origin
    webkit_web_view_evaluate_javascript(view.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // ---- services ----

  bool take_service_call(int view_id, shell::Invoke& call) {
    const std::string_view key = call.command;
    if (!key.starts_with(shell::kServiceCommandPrefix)) return false;
    // "plugin:path|join" splits at the bar into the service "path" and the command "join". Both
    // are views into the call's command text, which must stay unchanged while they are used.
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return false;
    const std::string_view service =
        key.substr(shell::kServiceCommandPrefix.size(), bar - shell::kServiceCommandPrefix.size());
    const std::string_view command = key.substr(bar + 1);
    // A payload that is not JSON is treated as having no arguments.
    const nlohmann::json args = std::holds_alternative<nlohmann::json>(call.payload)
                                    ? std::get<nlohmann::json>(call.payload)
                                    : nlohmann::json::object();
    View* caller = find_view(view_id);
    if (caller == nullptr) return false;

    if (service == "event") return event_command(*caller, command, args, call);
    if (service == "window") {
      // A window command acts on the caller's own window unless a label names another.
      std::string target = caller->label;
      if (const auto label = args.find("label"); label != args.end() && label->is_string()) target = *label;
      // Handled before the lookup, since it concerns no single window.
      if (command == "get_all_windows") {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& [id, view] : views_) labels.push_back(view->label);
        call.responder.resolve(labels);
        return true;
      }
      View* view = find_view(target);
      if (view == nullptr) {
        call.responder.reject("window not found");
        return true;
      }
      if (command == "close") {
        // The answer goes out before the close, which may end the whole host; after it neither the
        // view nor the caller may be touched.
        call.responder.resolve(nullptr);
        close_view(view->id);
        return true;
      }
      auto answer = answer_window_command(GTK_WINDOW(view->window), command, args);
      // An unknown command is left unanswered, and false tells the handler so.
      if (!answer) return false;
      call.responder.answer(std::move(*answer));
      return true;
    }
    if (service == "dialog") {
      // The scope goes along so that files picked in the dialog can be opened to the page.
      auto answer = answer_dialog_command(GTK_WINDOW(caller->window), command, args, *scope_);
      if (!answer) return false;
      call.responder.answer(std::move(*answer));
      return true;
    }
    if (service == "process") {
      if (command != "exit" && command != "restart") return false;
      int status = 0;
      // A missing or non-integer code leaves the status at 0; a restart ignores the code
      // altogether.
      if (const auto code = args.find("code"); code != args.end() && code->is_number_integer()) status = *code;
      // Resolved first, because finish removes the views through which answers are delivered.
      call.responder.resolve(nullptr);
      finish({.status = command == "exit" ? status : 0, .restart = command == "restart"});
      return true;
    }
    if (service == "image" || service == "menu" || service == "resources" || service == "tray" ||
        service == "webview") {
      // An explicit refusal gives the page a readable error for these services.
      call.responder.reject(fmt::format("{} is not supported by this shell", call.command));
      return true;
    }
    const AppInfo info{.name = std::string(config::kProductName),
                       .version = std::string(config::kVersion),
                       .identifier = options_.context->identifier,
                       .shell_version = fmt::format("webkitgtk-{}.{}.{}", webkit_get_major_version(),
                                                    webkit_get_minor_version(), webkit_get_micro_version()),
                       .app_data_dir = app_data_dir_};
    auto answer = answer_info_command(service, command, args, info);
    if (!answer) return false;
    call.responder.answer(std::move(*answer));
    return true;
  }

  bool event_command(View& caller, std::string_view command, const nlohmann::json& args, shell::Invoke& call) {
    auto request = shell::read_event_request(command, args);
    // Two layers: an empty outer result means this is no event command, an error inside means it
    // is one with bad arguments, which the page is told.
    if (!request) return false;
    if (!*request) {
      call.responder.reject(std::move(request->error()));
      return true;
    }
    using Kind = shell::EventRequest::Kind;
    switch ((*request)->kind) {
      case Kind::listen:
        // Registering the same handler number again replaces its event. The number is returned to
        // the page, which later uses it to unlisten.
        caller.listeners[*(*request)->handler] = std::move((*request)->event);
        call.responder.resolve(*(*request)->handler);
        return true;
      case Kind::unlisten:
        // Removing an unknown or missing handler changes nothing and still succeeds.
        if ((*request)->handler) caller.listeners.erase(*(*request)->handler);
        call.responder.resolve(nullptr);
        return true;
      case Kind::emit_to:
        // Straight to the target's page: no other window, and no back-end listener, hears it.
        deliver_event((*request)->event, json::write_text((*request)->payload), &(*request)->target);
        call.responder.resolve(nullptr);
        return true;
      case Kind::emit:
        break;
    }
    // A plain emit goes through the application's event hub and comes back by the listener set up
    // in run, so the sending page hears it as well if it listens.
    if (!app_->emit((*request)->event, (*request)->payload)) {
      call.responder.reject("event " + (*request)->event + " could not be emitted");
      return true;
    }
    call.responder.resolve(nullptr);
    return true;
  }

  // ---- window life ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // For the main window this ends the program's loop, for another it removes only that window.
    if (auto* host = current()) host->close_view(GPOINTER_TO_INT(data));
    return TRUE;  // the host destroys the window itself
  }

  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    // Moves and resizes both arrive here; returning FALSE lets GTK carry on with its own handling.
    if (auto* host = current()) host->remember_state(GPOINTER_TO_INT(data), GTK_WINDOW(widget));
    return FALSE;
  }

  // The application's page is never navigated away from its origin: not by a link, a
  // script, a form or a drop, and it opens no window of another origin either.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* host = current();
    if (host == nullptr) return FALSE;
    const View* view = host->find_view(GPOINTER_TO_INT(data));
    if (view == nullptr || !view->own_page) return FALSE;
    // Other decisions, such as those about a response, are left to WebKit; the cast below is valid
    // only for these two types.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // FALSE leaves a navigation within the own origin to WebKit's default. A request without an
    // address falls through and is refused.
    if (uri != nullptr && is_local_page(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (host->options_.probe && host->options_.probe->on_refused_navigation) {
      host->options_.probe->on_refused_navigation(view->label, uri ? uri : "");
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* host = current();
    if (host == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
    // Handler numbers belong to the document that registered them. Commit is the moment the new
    // document replaces the old one, on a reload too, so entries left from before would match
    // nothing in the new page.
    if (View* view = host->find_view(GPOINTER_TO_INT(data))) view->listeners.clear();
  }

  void remember_state(int view_id, GtkWindow* window) {
    View* view = find_view(view_id);
    if (view == nullptr || view->id != main_view_) return;
    WindowState& state = states_[view->label];
    // A window that has not been realized has no GDK window yet and counts as neither maximised
    // nor full-screen.
    const GdkWindowState flags = gtk_widget_get_window(GTK_WIDGET(window))
                                     ? gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)))
                                     : GdkWindowState(0);
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // The size is kept only in the normal state. A window of 1000 by 700 that is maximised keeps
    // 1000 by 700 next to the maximised flag, so it can return to that size after the next start.
    if (!state.maximized && !state.fullscreen) {
      gtk_window_get_size(window, &state.width, &state.height);
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      state.x = x;
      state.y = y;
    }
    state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    state.decorated = gtk_window_get_decorated(window);
  }

  void close_view(int view_id) {
    View* view = find_view(view_id);
    if (view == nullptr) return;
    // The main window's life is the program's: closing it closes the others as well.
    if (view_id == main_view_) {
      finish({});
      return;
    }
    // The widgets go first, while the view that describes them still exists; erasing then frees
    // the view.
    gtk_widget_destroy(view->window);
    views_.erase(view_id);
  }

  // Saves the main window's state, closes every window and ends the loop.
  void finish(HostExit exit) {
    // A stop request, a closed window and an exit command can each lead here; only the first one
    // counts, and its exit value is kept.
    if (finished_) return;
    finished_ = true;
    exit_ = std::move(exit);
    // The state is read from the live widget, so this comes before the windows are destroyed. A
    // failed save does not hold up the exit.
    if (View* main = find_view(main_view_); main != nullptr && exit_.fatal.empty()) {
      remember_state(main->id, GTK_WINDOW(main->window));
      if (!state_file_.empty()) (void)save_window_states(state_file_, states_);
    }
    // Destroying a widget directly emits no delete-event, so close_view is not called and the map
    // does not change during the loop.
    for (auto& [id, view] : views_) gtk_widget_destroy(view->window);
    views_.clear();
    // The loop only ends after the current callback returns, so callers of finish still run on,
    // with no views left.
    gtk_main_quit();
  }

 public:
  static Host* current() { return current_; }
  static void set_current(Host* host) { current_ = host; }
  void set_alive(std::shared_ptr<std::weak_ptr<Host>> alive) { alive_ = std::move(alive); }

 private:
  // For callbacks whose data is only a view number or a request. Null outside a run, which those
  // callbacks check.
  static inline Host* current_ = nullptr;
  shell::AppHandle app_;
  // Held by reference, so the options must outlive the host.
  const WindowHostOptions& options_;
  // Shared with the asset workers, which may still run when the host has gone.
  std::shared_ptr<shell::AssetScope> scope_;
  std::unique_ptr<shell::MediaFileServer> media_;
  std::filesystem::path state_file_;
  std::filesystem::path app_data_dir_;
  // Keyed by window label; the whole loaded set is written back, with only the main window's entry
  // updated.
  WindowStates states_;
  // Each view is allocated separately, so its address stays the same when others are added or
  // removed.
  std::map<int, std::unique_ptr<View>> views_;
  // Numbers start at 1 and are not reused, so 0 in main_view_ means that there is no main view yet
  // and a stale number cannot hit a newer window.
  int next_view_id_ = 1;
  int main_view_ = 0;
  bool first_answered_ = false;
  bool finished_ = false;
  // 0 means that no watch is active.
  guint stop_watch_ = 0;
  HostExit exit_;
  // Set after construction, since a weak pointer to the host needs the shared pointer that owns
  // it.
  std::shared_ptr<std::weak_ptr<Host>> alive_;
};

}  // namespace

// Returns false when no display can be opened, where gtk_init would end the program.
bool open_display() { return gtk_init_check(nullptr, nullptr); }

HostExit run_window_host(const shell::AppHandle& app, const WindowHostOptions& options) {
  // Shared only so that posted work can lock it for a moment; this local variable is the lasting
  // owner.
  auto host = std::make_shared<Host>(app, options);
  // Posted answers and events hold the host weakly: those that arrive after the loop ended
  // find it gone and are dropped.
  auto alive = std::make_shared<std::weak_ptr<Host>>(host);
  host->set_alive(alive);
  Host::set_current(host.get());
  HostExit exit = host->run();
  // Cleared before the host is destroyed on return, so a callback that runs later finds null
  // instead of a dead object.
  Host::set_current(nullptr);
  return exit;
}

}  // namespace vexorant::desktop

// C linkage and default visibility keep the symbol under its plain name, so it can be looked up in
// a shared library at run time.
extern "C" __attribute__((visibility("default"))) const vexorant::desktop::WindowHostModule*
vexorant_window_host_module() {
  // A static constant, so the returned pointer stays valid for as long as the module is loaded.
  static const vexorant::desktop::WindowHostModule module{
      .version = vexorant::desktop::kWindowHostModuleVersion,
      .open_display = &vexorant::desktop::open_display,
      .run_window_host = &vexorant::desktop::run_window_host,
  };
  return &module;
}
