// GTK dialogs.
#include "desktop/dialog_service.hpp"

#include <string>

#include "json/io.hpp"

namespace vexorant::desktop {

namespace {

shell::Answer value(const nlohmann::json& v) { return shell::JsonText{json::write_text(v)}; }

// A value of another type counts as missing, and so does everything when `args` is not an object,
// since find() then gives end(). A string that is present but empty is kept and does not yield the
// fallback.
std::string text(const nlohmann::json& args, const char* name, std::string fallback = {}) {
  const auto found = args.find(name);
  return found != args.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const nlohmann::json& args, const char* name) {
  const auto found = args.find(name);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// An entry such as {"name": "Images", "extensions": ["png", "jpg"]} becomes one filter with the
// patterns "*.png" and "*.jpg", so extensions come without a dot. Entries that are not objects are
// skipped. The chooser takes over each filter's floating reference, so nothing is freed here.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  const auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(entry, "name").c_str());
    if (const auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

shell::Answer file_dialog(GtkWindow* parent, bool save, const nlohmann::json& args, shell::AssetScope& scope) {
  // Saving always names a single file, so both flags are ignored for it.
  const bool directory = !save && flag(args, "directory");
  const bool multiple = !save && flag(args, "multiple");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(text(args, "title").c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  if (const std::string start = text(args, "defaultPath"); !start.empty()) {
    if (save) {
      // When saving, the default path is split: "/tmp/out/report.pdf" suggests the name
      // "report.pdf" in "/tmp/out", while a bare "report.pdf" leaves the folder to GTK. When
      // opening, the whole path is taken as the folder.
      gtk_file_chooser_set_current_name(chooser, std::filesystem::path(start).filename().c_str());
      if (std::filesystem::path(start).has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, std::filesystem::path(start).parent_path().c_str());
      }
    } else {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
  }
  // Stays null when the user cancels or nothing with a local file name was picked.
  nlohmann::json answer = nullptr;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings, so each path is copied before
    // g_slist_free_full releases them.
    GSList* picked = gtk_file_chooser_get_filenames(chooser);
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* item = picked; item != nullptr; item = item->next) {
      const std::string path = static_cast<const char*>(item->data);
      // Done before the answer is returned, so the page never holds a path the scope does not know
      // yet.
      scope.allow(path);
      paths.push_back(path);
    }
    g_slist_free_full(picked, g_free);
    // The shape follows the request, not the number of picks: with `multiple`, a single file still
    // comes back as a list of one.
    if (!paths.empty()) answer = multiple ? paths : paths.front();
  }
  // A native dialog is a plain object and not a widget, so dropping the reference from its
  // creation is what releases it, after a cancel too.
  g_object_unref(dialog);
  return value(answer);
}

GtkMessageType message_type(const nlohmann::json& args) {
  const std::string kind = text(args, "kind");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

shell::Answer message_dialog(GtkWindow* parent, std::string_view command, const nlohmann::json& args) {
  const bool question = command != "message";
  // The text goes through "%s" because GTK reads this argument as a printf format, and a message
  // like "50% done" would otherwise be misread. No stock buttons are used, as the labels can come
  // from the page.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(args), GTK_BUTTONS_NONE, "%s",
                                             text(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text(args, "title").c_str());
  if (question) {
    const bool ask = command == "ask";
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(args, "cancelLabel", ask ? "No" : "Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(args, "okLabel", ask ? "Yes" : "OK").c_str(), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  }
  // Blocks in a nested main loop until the user responds. Closing the window or pressing Escape
  // gives a response other than OK, so ask and confirm then answer false.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return question ? value(response == GTK_RESPONSE_OK) : value(nullptr);
}

}  // namespace

std::optional<shell::Answer> answer_dialog_command(GtkWindow* parent, std::string_view command,
                                                   const nlohmann::json& args, shell::AssetScope& scope) {
  if (command == "open" || command == "save") return file_dialog(parent, command == "save", args, scope);
  if (command == "message" || command == "ask" || command == "confirm") return message_dialog(parent, command, args);
  // Differs from a JSON null, which is a real answer (a cancelled file dialog, a closed message).
  return std::nullopt;
}

}  // namespace vexorant::desktop
