// The GTK dialog service on a real (virtual) display: each dialog is found among the open
// windows, answered the way a user would, and the answer checked as the page receives it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/shell/gtk/gtk_dialog_service.hpp"
#include "main_loop_wait.hpp"

namespace vyre {
namespace {
namespace fs = std::filesystem;

// Returns the first visible toplevel of the requested dialog type, or nullptr; the std::is_same_v
// test in each branch limits the cast to the type the caller asked for.
template <class T>
T* find_toplevel() {
  GList* windows = gtk_window_list_toplevels();
  T* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, GTK_TYPE_MESSAGE_DIALOG) && std::is_same_v<T, GtkMessageDialog> &&
        gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = reinterpret_cast<T*>(w->data);
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, GTK_TYPE_FILE_CHOOSER_DIALOG) &&
        std::is_same_v<T, GtkFileChooserDialog> && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = reinterpret_cast<T*>(w->data);
    }
  }
  // Only the list is freed; the windows in it are not owned here.
  g_list_free(windows);
  return found;
}

using test::pump_until;

// The labels of the Cancel and OK buttons, those that exist, in that order.
std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  // Cancel is checked first and OK second, so expected label vectors list the Cancel label first.
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response)) {
      labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
  }
  return labels;
}

class GtkDialogServiceTest : public ::testing::Test {
 protected:
  // GTK is initialised once for the suite, and every test fails when no display is available.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  GtkDialogService service_;
};

TEST_F(GtkDialogServiceTest, MessageBoxAnswersTrueOnlyForOk) {
  struct Case {
    std::optional<std::string> cancel_label;
    int response;
    bool expected;
    std::vector<std::string> buttons;
  };
  // With no cancel label, only an OK button appears, labelled "确定". Closing the window
  // (delete-event) answers false, just as Cancel does.
  const Case cases[] = {
      {std::nullopt, GTK_RESPONSE_OK, true, {"确定"}},
      {std::string("算了"), GTK_RESPONSE_OK, true, {"算了", "好"}},
      {std::string("算了"), GTK_RESPONSE_CANCEL, false, {"算了", "好"}},
      {std::string("算了"), GTK_RESPONSE_DELETE_EVENT, false, {"算了", "好"}},
  };
  for (const auto& c : cases) {
    MessageDialogOptions options{.message = "删除 %s %n 吗？", .title = std::string("确认"),
                                 .kind = MessageKind::Warning,
                                 .ok_label = c.cancel_label ? std::optional<std::string>("好") : std::nullopt,
                                 .cancel_label = c.cancel_label};
    std::optional<bool> answer;
    service_.message(options, [&](bool ok) { answer = ok; });
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_toplevel<GtkMessageDialog>()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "确认");
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "删除 %s %n 吗？");  // shown as written, never read as a format
    g_free(text);
    EXPECT_EQ(button_labels(GTK_DIALOG(dialog)), c.buttons);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.expected);
    // Each dialog must close before the next case, or find_toplevel could return the previous one.
    EXPECT_TRUE(pump_until([&] { return find_toplevel<GtkMessageDialog>() == nullptr; }));
  }
}

TEST_F(GtkDialogServiceTest, FilePickersAnswerTheChosenPathsOrNothing) {
  const fs::path dir = fs::temp_directory_path() / ("vyre-dialog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.vyre") << "x";
  std::ofstream(dir / "b.VYRE") << "y";

  // Open, accepted with one file.
  std::optional<DialogPaths> opened;
  service_.open(FileDialogOptions{.title = std::string("打开保险库"), .default_path = dir.string(),
                                  .filters = {{"保险库", {"vyre"}}}},
                [&](DialogPaths paths) { opened = std::move(paths); });
  GtkFileChooserDialog* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] { return (chooser = find_toplevel<GtkFileChooserDialog>()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "打开保险库");
  // The file with the uppercase extension is selected directly by its full path.
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), (dir / "b.VYRE").c_str()));
  // The chooser selects once it has read the folder, which happens in the background: accepted
  // before that, it has no file to answer with.
  const auto chosen = [&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool is_b = name != nullptr && (dir / "b.VYRE").string() == name;
    g_free(name);
    return is_b;
  };
  ASSERT_TRUE(pump_until(chosen));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return opened.has_value(); }));
  // Accepting gives exactly one path, the selected file.
  EXPECT_EQ(*opened, DialogPaths{(dir / "b.VYRE").string()});

  // Save, cancelled.
  std::optional<std::optional<std::string>> saved;
  service_.save(FileDialogOptions{.default_path = (dir / "新保险库.vyre").string()},
                [&](std::optional<std::string> path) { saved = std::move(path); });
  ASSERT_TRUE(pump_until([&] { return (chooser = find_toplevel<GtkFileChooserDialog>()) != nullptr; }));
  // The name field shows only the file-name part of default_path.
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "新保险库.vyre");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return saved.has_value(); }));
  EXPECT_EQ(*saved, std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vyre
