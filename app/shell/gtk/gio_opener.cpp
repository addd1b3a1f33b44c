/*
 * Hands paths and URLs to the desktop through GIO. reveal makes the path absolute and checks it,
 * then asks the session's file manager over D-Bus to show the item. When that call gets no reply,
 * reveal opens the parent folder with the default handler instead. open_path turns the path into a
 * file URI first, and open_url refuses anything that is_openable_url rejects. GLib errors become
 * the message string of the returned std::unexpected.
 */
#include "app/shell/gtk/gio_opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "app/commands/page_router.hpp"

namespace vyre {
namespace fs = std::filesystem;
namespace {

// Milliseconds the ShowItems call may wait before reveal takes the fallback.
constexpr int FILE_MANAGER_TIMEOUT_MS = 3000;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) {
    ErrorPtr error{raw};
    // A failure with no GError set still yields a message naming the URI.
    return std::unexpected(error ? std::string(error->message) : std::string("cannot open ") + uri);
  }
  return {};
}

std::string file_uri(const fs::path& path) {
  GString_ uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
  // An empty string means the path could not become a URI; open_path checks for it.
  return uri ? std::string(uri.get()) : std::string();
}

// Asks the session's file manager to show the item selected; false when none answers.
bool show_item_in_file_manager(const std::string& uri) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr bus_error{raw};
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS, nullptr, &raw);
  ErrorPtr call_error{raw};
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> GioOpener::reveal(const std::string& path) {
  if (path.empty()) return std::unexpected("cannot make an empty path absolute");
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return std::unexpected(ec.message());
  if (!fs::exists(absolute, ec)) return std::unexpected("path doesn't exist");
  fs::path trimmed = absolute;
  // A trailing separator leaves an empty filename, so "/home/u/docs/" becomes "/home/u/docs" and
  // the folder itself is revealed.
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
  // The root has no parent folder to fall back on, so it is refused.
  if (trimmed == trimmed.root_path()) return std::unexpected("Path doesn't have a parent: " + path);
  if (show_item_in_file_manager(file_uri(trimmed))) return {};
  return launch_uri(file_uri(trimmed.parent_path()).c_str());
}

std::expected<void, std::string> GioOpener::open_path(const std::string& path) {
  const std::string uri = file_uri(fs::path(path));
  if (uri.empty()) return std::unexpected("cannot make a URI of the path: " + path);
  return launch_uri(uri.c_str());
}

std::expected<void, std::string> GioOpener::open_url(const std::string& url) {
  // Checked again here: this is the last stop before the system's handler.
  if (!is_openable_url(url)) return std::unexpected("URL not allowed: " + url);
  return launch_uri(url.c_str());
}

}  // namespace vyre
