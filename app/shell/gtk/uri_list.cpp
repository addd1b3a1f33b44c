/*
 * Splits a text/uri-list on newlines, trims trailing CR and NUL, skips blank and "#" lines, and
 * keeps the path GLib decodes from each local file URI.
 */
#include "app/shell/gtk/uri_list.hpp"

#include <glib.h>

namespace vyre {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (pos < uri_list.size()) {
    std::size_t end = uri_list.find('\n', pos);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line{uri_list.substr(pos, end - pos)};
    // On a last line with no newline this lands one past the end, which ends the loop.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Only local files without a host part (or "localhost") become paths.
    GError* error = nullptr;
    char* hostname = nullptr;
    char* path = g_filename_from_uri(line.c_str(), &hostname, &error);
    if (error) g_error_free(error);
    // A URI naming another host is dropped even when its path decoded.
    const bool local = !hostname || std::string_view(hostname) == "localhost";
    if (path && local) paths.emplace_back(path);
    g_free(path);
    g_free(hostname);
  }
  return paths;
}

}  // namespace vyre
