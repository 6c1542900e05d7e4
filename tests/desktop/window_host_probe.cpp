// The window test's harness program: the application's own desktop start-up with the
// probe hooks set, so that a script in the page can report what it saw.
//
//   window_host_probe <report file> <first|restore> <file outside the asset scope>
//
// "first" also opens a second window and a page from a remote origin, reads files of the
// asset scope (a font swapped for a link after its check, a video read by ranges, and
// played and seeked from the loopback media server, which the probe also asks for ranges),
// sends a message nested too deep, follows an update download on a channel, and resizes
// the main window before closing it; "restore" reports what the main window
// looks like, and drags the file outside the asset scope onto it from a window of the probe's own, with the pointer
// driven through the X test extension: once into the page and out again, once to a drop. The report is one JSON object: the probe scripts' messages by kind, every protocol answer, the time from
// process start to the first answered page call, and the exit status.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "desktop/probe_hooks.hpp"
#include "desktop/window_module.hpp"
#include "main/desktop_run.hpp"
#include "shell/app.hpp"
#include "support/probe_page_script.hpp"
#include "support/raw_http.hpp"
#include "utils/base64.hpp"

namespace {

// Runs the desktop start-up under probe hooks and gathers what they see into one JSON report. Page
// messages reach on_message, which files them by kind; once every expected kind is in, it emits
// probe:proceed, the event the main page waits for before closing its window. In restore mode the
// page first asks for the drags: DragDriver plays them from GTK timers, and its callback emits
// probe:dragged. The hooks share the report and the application handle under one mutex. The report
// is written only after run_desktop has returned. The start time below is taken during static
// initialisation, before main.
const auto kProcessStart = std::chrono::steady_clock::now();

// Runs in every window's page after it has loaded; `label`, `mode` and `outside` are set
// before it.
const std::string kPageScript = vexorant::test_support::probe_page_script(R"JS(
  // Each wait below ends as soon as what it waits for comes; its ceiling of about five
  // minutes only keeps a lost one from waiting for ever, on however loaded a machine.
  if (label !== "main") {
    report({ kind: "second", greet: await settle(V.invoke("greet", { name: "second" })),
             listen: await settle(V.invoke("plugin:event|listen", { event: "log:message", handler: 1 })) });
    return;
  }
  const out = { kind: "main" };
  let proceed = false;
  await V.listen("probe:proceed", () => { proceed = true; });
  const logs = [];
  await V.listen("log:message", (event) => logs.push(event.payload));
  out.greet = await settle(V.invoke("greet", { name: "probe" }));
  for (let i = 0; i < 12000; i++) {
    out.groups = await settle(V.invoke("list_ai_task_groups"));
    if (out.groups.ok && out.groups.value.success) break;
    await sleep(25);
  }
  out.frontend_log = await settle(V.invoke("log_frontend_event",
      { event: { target: "probe", event: "page_ready", level: "info" } }));
  for (let i = 0; i < 12000 && !logs.some((l) => JSON.stringify(l).includes("page_ready")); i++) await sleep(25);
  out.logs = logs;
  out.bad_emit = await settle(V.emit("bad name", {}));
  out.bad_listen = await settle(V.invoke("plugin:event|listen", { event: "bad.name", handler: 99 }));
  out.good_emit = await settle(V.emit("ai-subtitles:group-updated", { probe: true }));
  const unicode = [];
  await V.listen("ereignis-\u00e4", (event) => unicode.push(event.payload));
  out.unicode_emit = await settle(V.emit("ereignis-\u00e4", { u: 1 }));
  const targeted = [];
  await V.listen("probe:targeted", (event) => targeted.push(event.payload));
  out.emit_to_bad = await settle(V.invoke("plugin:event|emit_to", { event: "bad name", target: "main" }));
  out.emit_to_nowhere = await settle(V.invoke("plugin:event|emit_to",
      { event: "probe:targeted", target: "nowhere", payload: { to: "nowhere" } }));
  out.emit_to_main = await settle(V.invoke("plugin:event|emit_to",
      { event: "probe:targeted", target: "main", payload: { to: "main" } }));
  for (let i = 0; i < 15000 && (unicode.length === 0 || targeted.length === 0); i++) await sleep(20);
  out.unicode_seen = unicode;
  out.targeted_seen = targeted;
  out.hostname = await settle(V.invoke("plugin:os|hostname"));
  out.fullscreen = await settle(V.invoke("plugin:window|set_fullscreen", { value: true }));
  out.tray = await settle(V.invoke("plugin:tray|new"));
  out.app_name = await settle(V.invoke("plugin:app|name"));
  out.app_version = await settle(V.invoke("plugin:app|version"));
  out.os_platform = await settle(V.invoke("plugin:os|platform"));
  const font = (path, n) => new FontFace("probe" + n, 'url("asset://localhost' + encodeURI(path) + '")')
      .load().then(() => true, () => false);
  out.asset_inside = await font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1);
  out.asset_outside = await font(outside, 2);
  if (mode === "first") {
    // A font in the scope that the probe swaps for a link to `outside` once it is checked.
    out.asset_raced = await font(data_fonts + "/race.ttf", 4);
    // A page of the application's own that is not there, under the same policy.
    out.missing_status = await fetch("/nowhere.txt").then((r) => r.status, (e) => String(e));
    // A message nested far deeper than any reader allows, under the id of the next call:
    // the refusal answers that call, and the window goes on.
    const next = new V.Channel(() => {}).id + 1;
    window.webkit.messageHandlers.vexorant.postMessage(
        '{"id":' + next + ',"cmd":"greet","args":{"x":' + "[".repeat(1000000) + "]".repeat(1000000) + "}}");
    out.deep = await settle(V.invoke("greet", { name: "deep" }));
    out.after_deep = await settle(V.invoke("greet", { name: "after deep" }));
    // A video in the scope, which the page's player reads by ranges.
    out.video = await new Promise((resolve) => {
      const video = document.createElement("video");
      const timer = setTimeout(() => resolve({ timeout: true }), 300000);
      video.muted = true;
      video.addEventListener("error", () => { clearTimeout(timer); resolve({ error: video.error.code }); });
      video.addEventListener("loadedmetadata", () => { clearTimeout(timer); resolve({ duration: video.duration }); });
      video.src = "asset://localhost" + encodeURI(data_fonts + "/clip.mp4");
      document.body.appendChild(video);
    });
  }
  // Both starts: the same video through the loopback media server plays, and seeks (the
  // second start with a proxy named in its environment).
  out.media_video = await new Promise((resolve) => {
    const video = document.createElement("video");
    const seen = {};
    const timer = setTimeout(() => resolve({ ...seen, timeout: true, ready_state: video.readyState }), 300000);
    let seeking = false;
    video.muted = true;
    video.addEventListener("error", () => { clearTimeout(timer); resolve({ ...seen, error: video.error.code }); });
    video.addEventListener("loadedmetadata", () => { seen.duration = video.duration; });
    video.addEventListener("playing", () => { seen.playing = true; });
    video.addEventListener("timeupdate", () => {
      if (seeking || video.readyState < 2 || video.currentTime <= 0) return;
      seeking = true;
      seen.ready_state = video.readyState;
      video.currentTime = 2.5;
    });
    video.addEventListener("seeked", () => {
      clearTimeout(timer);
      seen.seeked_to = video.currentTime;
      video.pause();
      resolve(seen);
    });
    video.src = V.mediaUrl(data_fonts + "/clip.mp4");
    document.body.appendChild(video);
    video.play().catch((error) => { seen.play_error = String(error); });
  });
  // A file outside the scope does not reach the player that way either.
  out.media_outside = await new Promise((resolve) => {
    const video = document.createElement("video");
    const timer = setTimeout(() => resolve({ timeout: true }), 300000);
    video.addEventListener("error", () => { clearTimeout(timer); resolve({ error: video.error.code }); });
    video.addEventListener("loadedmetadata", () => { clearTimeout(timer); resolve({ loaded: true }); });
    video.src = V.mediaUrl(outside);
    document.body.appendChild(video);
  });
  out.media_base_is_loopback = V.mediaUrl("/x").startsWith("http://127.0.0.1:");
  // The address the probe asks for ranges of the video itself, as a seeking player does.
  out.media_clip_url = V.mediaUrl(data_fonts + "/clip.mp4");
  if (mode === "first") {
    const messages = [];
    const channel = new V.Channel((message) => messages.push(message));
    out.download = await settle(V.invoke("download_latest_update", { options: {}, onEvent: channel }));
    for (let i = 0; i < 15000 && !messages.some((m) => m.event === "Finished"); i++) await sleep(20);
    out.download_messages = messages;
    await V.invoke("plugin:window|set_size", { width: 1280, height: 860 });
    for (let i = 0; i < 15000; i++) {
      const size = await V.invoke("plugin:window|inner_size");
      if (size.width === 1280 && size.height === 860) break;
      await sleep(20);
    }
  }
  if (mode === "restore") {
    // The probe drags `outside` onto the window twice: once out again, once to a drop.
    const drags = [];
    for (const name of ["shell:drag-enter", "shell:drag-over", "shell:drag-drop", "shell:drag-leave"]) {
      await V.listen(name, (event) => drags.push({ event: name, payload: event.payload }));
    }
    let dragged = false;
    await V.listen("probe:dragged", () => { dragged = true; });
    report({ kind: "drag-ready" });
    for (let i = 0; i < 15000 && !dragged; i++) await sleep(20);
    out.dragged = dragged;
    out.drags = drags;
    out.location_after_drop = location.href;
    out.greet_after_drop = await settle(V.invoke("greet", { name: "after drop" }));
    out.dropped_readable = await font(outside, 3);
    location.href = "https://remote.invalid/elsewhere";
    await sleep(300);
    out.location_after_navigation = location.href;
    out.greet_after_navigation = await settle(V.invoke("greet", { name: "after navigation" }));
  }
  out.size = await settle(V.invoke("plugin:window|inner_size"));
  out.greeting_text = document.getElementById("greeting").textContent;
  report(out);
  while (!proceed) await sleep(20);
  await V.invoke("plugin:window|close");
)JS");

// A page of another origin in a window labelled "main": its calls must be refused.
constexpr const char* kRemotePage = R"HTML(<!doctype html><script>
window.__VEXORANT__ = { __answer(id, ok, value) {
  window.webkit.messageHandlers.vexorantProbe.postMessage(JSON.stringify({ kind: "remote", ok, value }));
}, __event() {} };
window.webkit.messageHandlers.vexorant.postMessage(JSON.stringify({ id: 1, cmd: "greet", args: { name: "remote" } }));
</script>)HTML";

// The page's media address asked for two ranges of the video, as a seeking player asks
// (a player may also read a small file whole): a closed one and an open-ended one near
// the end. Each answer as it came, the body in Base64.
nlohmann::json ask_for_ranges(const std::string& url, const std::filesystem::path& clip) {
  // The error-code overload keeps a missing clip from throwing; the failure is looked at together
  // with the other preconditions below.
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(clip, failed);
  const std::uint16_t port = vexorant::test_support::loopback_port(url);
  const std::size_t path = url.find('/', std::string_view("http://").size());
  nlohmann::json answers = nlohmann::json::array();
  // The size floor keeps both ranges inside the file and size - 700 from wrapping below zero, as
  // the size is unsigned. When a precondition fails, the caller gets an empty array, not an error.
  if (failed || port == 0 || path == std::string::npos || size < 4096) return answers;
  // For a clip of 5000 bytes the ranges are bytes=1000-1999, which is 1000 bytes, and bytes=4300-,
  // which is the last 700.
  for (const std::string& range : {std::string("bytes=1000-1999"), "bytes=" + std::to_string(size - 700) + "-"}) {
    // The request is written out by hand, so the Range header goes to the server exactly as given
    // here. Connection: close asks the server to end the connection after this one answer.
    const auto answer = vexorant::test_support::raw_round_trip(
        port, "GET " + url.substr(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nRange: " + range + "\r\nConnection: close\r\n\r\n");
    // The body is raw video bytes, while a JSON string must be UTF-8: without Base64, dump() would
    // throw on them when the report is written.
    answers.push_back({{"range", range},
                       {"status", answer.status},
                       {"headers", answer.headers},
                       {"body", vexorant::utils::encode_base64(answer.body)}});
  }
  return answers;
}

// The pointer's path for the two drags, each step a fixed time after the one before.
class DragDriver {
 public:
  // Only stores its arguments, so a driver can be made before GTK is up; nothing touches the
  // display until start().
  DragDriver(std::string file, std::function<void()> done) : file_(std::move(file)), done_(std::move(done)) {}

  // Shows a small window whose content can be dragged as a file URI, then hands over to on_step.
  // Must be called on the GTK main thread, and once per driver, as steps_ and next_ are not reset.
  // The signal and the timers hold a bare `this`, so the driver has to outlive the drags.
  void start() {
    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(source_), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(source_), 160, 160);
    GdkRectangle screen{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // GDK gives null when no monitor is set as primary, which can happen on a virtual display; the
    // first monitor serves then.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    gdk_monitor_get_geometry(monitor, &screen);
    // Puts the 160-pixel window near the bottom right corner with 20 pixels to spare: on a
    // 1280x1024 screen it goes to (1100, 844).
    gtk_window_move(GTK_WINDOW(source_), screen.width - 180, screen.height - 180);
    // A GtkLabel has no window of its own to receive button events, so the event box around it is
    // what the drag starts from.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(source_), box);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    // The source answers to button 1, the same button on_step presses and releases; the two have
    // to stay in step.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&DragDriver::on_data_get), this);
    gtk_widget_show_all(source_);
    // The first step waits half a second so that the new window can be mapped and placed, because
    // plan() reads its position from the screen.
    g_timeout_add(500, &DragDriver::on_step, this);
  }

 private:
  // GTK calls this when the receiving side asks for the dragged data, so the URI is made at that
  // moment. It needs an absolute path: for a relative one g_filename_to_uri gives null, and the
  // list sent is empty.
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    gchar* uri = g_filename_to_uri(static_cast<DragDriver*>(self)->file_.c_str(), nullptr, nullptr);
    gchar* uris[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, uris);
    // The selection data keeps its own encoded copy of the list, so the URI can be freed here.
    g_free(uri);
  }

  // Gives the centre in root-window coordinates, which the fake motion events take. The widget
  // must be realised, or it has no GDK window to ask. A 160x160 window at (1100, 844) gives (1180,
  // 924).
  static GdkPoint centre_of(GtkWidget* window) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return {x + gtk_widget_get_allocated_width(window) / 2, y + gtk_widget_get_allocated_height(window) / 2};
  }

  // Finds the drop target without any handle from the host: a mapped, visible toplevel that is not
  // the drag source. With several such windows the last in GTK's list is taken; with none the
  // result is null, which centre_of cannot take.
  GtkWidget* main_window() const {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* window = static_cast<GtkWidget*>(item->data);
      if (window != source_ && gtk_widget_get_visible(window) && gtk_widget_get_mapped(window)) found = window;
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
  }

  // The steps as (x, y, button change): 0 move, 1 press, -1 release.
  void plan() {
    // Both centres are read once for the whole plan, so neither window may move while the steps
    // are played.
    const GdkPoint from = centre_of(source_);
    const GdkPoint to = centre_of(main_window());
    // Adds count evenly spaced points, leaving out a and ending exactly on b: from x = 1180 to
    // 1160 in two steps gives 1170, then 1160.
    auto glide = [this](GdkPoint a, GdkPoint b, int count) {
      for (int i = 1; i <= count; ++i) steps_.push_back({a.x + (b.x - a.x) * i / count, a.y + (b.y - a.y) * i / count, 0});
    };
    // The first pass leaves the page again and the second drops, in the order the page script
    // expects. They come to 28 and 22 steps, so at 60 ms each the drags take about three seconds.
    for (const bool drop : {false, true}) {
      // The pointer has to be over the source before the button goes down, or the press would land
      // elsewhere.
      steps_.push_back({from.x, from.y, 0});
      steps_.push_back({from.x, from.y, 1});
      // GTK starts a drag only once the pointer has moved past a small threshold with the button
      // held. These 20 pixels each way pass its default of 8 and still stay inside the source
      // window.
      glide(from, {from.x - 20, from.y - 20}, 2);
      glide({from.x - 20, from.y - 20}, to, 6);
      glide(to, {to.x + 30, to.y + 20}, 3);
      // Without a drop, the pointer goes back and the button is released over the source window,
      // which is no drop target, so the drag ends with nothing delivered.
      if (!drop) glide({to.x + 30, to.y + 20}, from, 6);
      steps_.push_back({drop ? to.x + 30 : from.x, drop ? to.y + 20 : from.y, -1});
      // Eight steps at rest, about half a second, let the release be dealt with before the next
      // press, or before on_step destroys the window that supplies the dragged data.
      for (int i = 0; i < 8; ++i) steps_.push_back({drop ? to.x + 30 : from.x, drop ? to.y + 20 : from.y, 0});
    }
  }

  // Plays one step and sets a new one-shot timer for the next, so the 60 ms count from the end of
  // the step and a slow one does not make later steps bunch up.
  static gboolean on_step(gpointer data) {
    auto& self = *static_cast<DragDriver*>(data);
    // Planned at the first tick and not in start(), because the window positions are known only
    // once the windows are on screen.
    if (self.steps_.empty() && self.next_ == 0) self.plan();
    // All steps are played: the source window goes first, then the owner is told, and no further
    // timer is set.
    if (self.next_ >= self.steps_.size()) {
      gtk_widget_destroy(self.source_);
      self.done_();
      return G_SOURCE_REMOVE;
    }
    const Step step = self.steps_[self.next_++];
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Screen -1 means the one the pointer is on. The last argument is a delay in milliseconds, and
    // CurrentTime is 0, so the event is due at once.
    XTestFakeMotionEvent(display, -1, step.x, step.y, CurrentTime);
    // The button changes after the move, so a press or release happens at this step's own
    // position.
    if (step.button != 0) XTestFakeButtonEvent(display, 1, step.button > 0 ? True : False, CurrentTime);
    // Without the flush the requests could sit in Xlib's output buffer past this tick, and the
    // pace of the drag would be lost.
    XFlush(display);
    g_timeout_add(60, &DragDriver::on_step, data);
    return G_SOURCE_REMOVE;
  }

  struct Step {
    int x;
    int y;
    int button;
  };
  std::string file_;
  std::function<void()> done_;
  // Null until start(); main_window() compares against it so as not to pick the source as the
  // target.
  GtkWidget* source_ = nullptr;
  std::vector<Step> steps_;
  // Index of the next step to play; zero with steps_ still empty means that nothing is planned
  // yet, and steps_.size() means the end.
  std::size_t next_ = 0;
};

}  // namespace

// Exits with 2 for wrong arguments, 3 when the window host or the display is not there, and
// otherwise with the status of the desktop run. No report is written for 2 or 3.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: window_host_probe <report file> <first|restore> <file outside the asset scope>\n";
    return 2;
  }
  const std::string mode = argv[2];
  const std::string outside = argv[3];
  // Guards report and app inside the hooks. It is not recursive, and emit is called with it held,
  // so nothing that emit runs on the same thread may enter a hook that locks it.
  std::mutex mutex;
  // Both members get their type here, so a run without messages or answers reports {} and [], not
  // null.
  nlohmann::json report{{"messages", nlohmann::json::object()}, {"responses", nlohmann::json::array()}};
  std::set<std::string> expected = {"main"};
  // Empty until on_started fills it, hence the test before each emit.
  vexorant::shell::AppHandle app;

  vexorant::desktop::ProbeHooks hooks;
  if (mode == "first") {
    // Two windows carry the label "main" in this mode, so messages are told apart by the kind they
    // state and not by their window's label.
    hooks.extra_windows = {{.label = "second", .url = "vexorant://localhost/index.html"},
                           {.label = "main", .url = "https://remote.invalid/", .html = kRemotePage}};
    expected = {"main", "second", "remote"};
  }
  // The user's font folder under the data folder: in the asset scope.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string data_fonts = std::string(data_home != nullptr ? data_home : "/nowhere") + "/fonts";
  // dump() turns each value into a quoted, escaped literal, so a path such as a"b.ttf cannot break
  // the script. The constants must come before kPageScript, which reads them by name.
  hooks.user_script = [&](std::string_view label) {
    return "const label = " + nlohmann::json(label).dump() + "; const mode = " + nlohmann::json(mode).dump() +
           "; const outside = " + nlohmann::json(outside).dump() +
           "; const data_fonts = " + nlohmann::json(data_fonts).dump() + ";" + kPageScript;
  };
  // The scope check has passed for the race font: it becomes a link out of the scope
  // before the host opens it.
  hooks.after_asset_check = [&](const std::filesystem::path& path) {
    // Every other asset passes untouched, so only the race font is swapped.
    if (path.filename() != "race.ttf") return;
    std::error_code error;
    // The font has to go first, since create_symlink fails on a path that exists. The error-code
    // forms keep a failure from throwing out of the hook.
    std::filesystem::remove(path, error);
    std::filesystem::create_symlink(outside, path, error);
  };
  // Runs from the last on_step on the GTK main loop. The page holds back its list of drag events
  // until this event comes or its own wait runs out.
  DragDriver drags(outside, [&] {
    std::lock_guard lock(mutex);
    if (app) (void)app->emit("probe:dragged", nlohmann::json::object());
  });
  hooks.on_message = [&](std::string_view, const std::string& text) {
    // Parsing with exceptions off gives a discarded value for bad text; that is no object, so the
    // next line drops it.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("kind")) return;
    // A request to the probe and not a result: it returns before the filing below and never shows
    // up in the report.
    if (message["kind"] == "drag-ready") {
      drags.start();  // on the main thread: the page's messages arrive there
      return;
    }
    // The media server answers on threads of its own, so the main thread may wait here.
    if (message["kind"] == "main" && message.contains("media_clip_url")) {
      // Done before the mutex is taken, so hooks on other threads can still record while these
      // requests are under way.
      message["range_answers"] = ask_for_ranges(message.value("media_clip_url", ""), data_fonts + "/clip.mp4");
    }
    std::lock_guard lock(mutex);
    // A later message of the same kind replaces the earlier one.
    report["messages"][message["kind"].get<std::string>()] = message;
    bool all = true;
    // In first mode, with "main" and "second" filed, this stays false until "remote" comes too.
    for (const auto& kind : expected) all = all && report["messages"].contains(kind);
    // The flag lives in the report itself: it makes the event go out once, and it shows the reader
    // that every expected kind arrived.
    if (all && !report.contains("proceeded")) {
      report["proceeded"] = true;
      if (app) (void)app->emit("probe:proceed", nlohmann::json::object());
    }
  };
  hooks.on_response = [&](std::string_view uri, int status, const vexorant::desktop::HeaderList& headers) {
    nlohmann::json entry{{"uri", uri}, {"status", status}, {"headers", nlohmann::json::object()}};
    // The headers become an object, so of several with the same name the last value stays.
    for (const auto& [name, value] : headers) entry["headers"][name] = value;
    std::lock_guard lock(mutex);
    // The entry is built before the lock, which then covers only the append.
    report["responses"].push_back(std::move(entry));
  };
  hooks.on_started = [&](const vexorant::shell::AppHandle& started) {
    std::lock_guard lock(mutex);
    app = started;
  };
  hooks.on_refused_navigation = [&](std::string_view label, const std::string& uri) {
    std::lock_guard lock(mutex);
    // The first refusal creates this array, so the key is missing from the report when no
    // navigation was refused.
    report["refused_navigations"].push_back({{"label", label}, {"uri", uri}});
  };
  hooks.on_first_answer = [&] {
    // Measured before the lock, so a wait for the mutex does not count as start-up time.
    const auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
    std::lock_guard lock(mutex);
    report["first_answer_ms"] = std::chrono::duration<double, std::milli>(elapsed).count();
  };

  const auto window = vexorant::desktop::load_window_host_module(VEXORANT_WINDOW_MODULE);
  // The display is opened only if the module loaded, and error() is read only if it did not.
  if (!window || !(*window)->open_display()) {
    std::cerr << "window_host_probe: no window host: " << (window ? "no display" : window.error()) << '\n';
    return 3;
  }
  // The hooks are passed by address and capture main's locals by reference, so all of these must
  // stay alive until this call returns.
  const int status = vexorant::main::run_desktop({.window = *window, .argv = argv, .probe = &hooks});
  // Locals are destroyed in reverse order, so without this the handle would be released only after
  // `window`.
  app.reset();
  report["exit_status"] = status;
  // The temporary stream is flushed and closed at the end of this statement, before the process
  // exits.
  std::ofstream(argv[1]) << report.dump(2) << '\n';
  return status;
}
