#include "app/shell/gtk/gtk_dialog_service.hpp"

#include <cctype>
#include <filesystem>
#include <memory>

namespace vyre {
namespace fs = std::filesystem;
namespace {

constexpr const char* DEFAULT_OK_LABEL = "确定";
constexpr const char* DEFAULT_CANCEL_LABEL = "取消";

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_extension_glob(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A folder opens the chooser there; anything else is a suggested name, in its folder if any.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path,
                        bool saving) {
  if (!default_path || default_path->empty()) return;
  std::error_code ec;
  const fs::path path{*default_path};
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (saving && path.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item; item = item->next) {
    out.emplace_back(static_cast<char*>(item->data));
  }
  g_slist_free_full(names, g_free);
  return out;
}

// Runs a native chooser without blocking the loop; `finish` gets the chooser and whether the
// user accepted, then the chooser is released.
void run_chooser(GtkFileChooserNative* chooser,
                 std::function<void(GtkFileChooser*, bool)> finish) {
  auto* state = new std::function<void(GtkFileChooser*, bool)>(std::move(finish));
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* callback = static_cast<std::function<void(GtkFileChooser*, bool)>*>(data);
        (*callback)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
        g_object_unref(dialog);
      }),
      state,
      +[](gpointer data, GClosure*) {
        delete static_cast<std::function<void(GtkFileChooser*, bool)>*>(data);
      },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool recent_files_enabled() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean enabled = TRUE;
  if (settings) g_object_get(settings, "gtk-recent-files-enabled", &enabled, nullptr);
  return enabled;
}

void (*gtk_recent_list_changed)(GtkRecentManager*) = nullptr;

// The recently used list's own "changed" handler, the one place it writes itself to disk, held
// back while the list is switched off.
void write_recent_list_if_enabled(GtkRecentManager* manager) {
  if (recent_files_enabled()) gtk_recent_list_changed(manager);
}

// Switched off, the list adds nothing, and no chooser offers a "Recent" place or starts in one.
// Yet GTK's chooser still hands every accepted file to the list, which then marks itself changed
// and, being switched off, writes itself out empty: the entries of every other program would be
// erased. So the handler that writes is held back too (gtk_main's own write on its way out is
// not reached: the program runs its loop with g_main_loop_run).
void keep_choices_out_of_recent_files() {
  static const bool done = [] {
    auto* recent_class = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    gtk_recent_list_changed = recent_class->changed;
    recent_class->changed = write_recent_list_if_enabled;
    return true;
  }();
  (void)done;
  // Set only when it changes: each change marks a loaded list as changed.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings && recent_files_enabled()) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }
}

}  // namespace

GtkDialogService::GtkDialogService(GtkWindow* parent) : parent_(parent) {
  keep_choices_out_of_recent_files();
}

std::string case_insensitive_extension_glob(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  if (extension.empty() || extension == "*") return "*";
  std::string glob = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

void GtkDialogService::open(const FileDialogOptions& options,
                            std::function<void(DialogPaths)> done) {
  const auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title ? options.title->c_str() : (options.directory ? "选择文件夹" : "打开");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent_, action, nullptr, nullptr);
  auto* gtk_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(gtk_chooser, options.multiple);
  gtk_file_chooser_set_local_only(gtk_chooser, TRUE);
  if (!options.directory) add_filters(gtk_chooser, options.filters);
  apply_default_path(gtk_chooser, options.default_path, false);
  const bool multiple = options.multiple;
  run_chooser(chooser, [done = std::move(done), multiple](GtkFileChooser* c, bool accepted) {
    DialogPaths paths;
    if (accepted) paths = chosen_paths(c);
    if (!multiple && paths.size() > 1) paths.resize(1);
    done(std::move(paths));
  });
}

void GtkDialogService::save(const FileDialogOptions& options,
                            std::function<void(std::optional<std::string>)> done) {
  const char* title = options.title ? options.title->c_str() : "保存";
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* gtk_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(gtk_chooser, TRUE);
  gtk_file_chooser_set_local_only(gtk_chooser, TRUE);
  add_filters(gtk_chooser, options.filters);
  apply_default_path(gtk_chooser, options.default_path, true);
  run_chooser(chooser, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
    std::optional<std::string> path;
    if (accepted) {
      if (char* name = gtk_file_chooser_get_filename(c)) {
        path = name;
        g_free(name);
      }
    }
    done(std::move(path));
  });
}

void GtkDialogService::message(const MessageDialogOptions& options,
                               std::function<void(bool)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
  // "%s" keeps the message text from being read as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  if (options.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->empty()
                                                  ? DEFAULT_CANCEL_LABEL
                                                  : options.cancel_label->c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        options.ok_label && !options.ok_label->empty() ? options.ok_label->c_str() : DEFAULT_OK_LABEL,
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* state = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      state, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

}  // namespace vyre
