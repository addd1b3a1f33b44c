/*
 * Reduces each path to a list of components and compares the lists, with no file-system lookup.
 * For example, "c:\Vaults\.\a" and "C:/Vaults//a" both become drive:C, "/", "Vaults", "a".
 */
#include "app/commands/host_path.hpp"

#include <string>
#include <vector>

namespace vyre {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Prefix: a drive ("C:") or a share ("\\server\share").
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    char letter = p[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    out.push_back(std::string("drive:") + letter);
    pos = 2;
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    std::size_t server_end = 2;
    while (server_end < p.size() && !is_separator(p[server_end])) ++server_end;
    std::size_t share_end = server_end < p.size() ? server_end + 1 : server_end;
    while (share_end < p.size() && !is_separator(p[share_end])) ++share_end;
    out.push_back("share:" + std::string(p.substr(2, share_end - 2)));
    pos = share_end;
  }
  // The "/" marker keeps an absolute path apart from a relative one: "/a" gives ["/", "a"], while
  // "a" gives ["a"].
  if (pos < p.size() && is_separator(p[pos])) {
    out.emplace_back("/");
    while (pos < p.size() && is_separator(p[pos])) ++pos;
  }
  while (pos < p.size()) {
    std::size_t end = pos;
    while (end < p.size() && !is_separator(p[end])) ++end;
    std::string_view name = p.substr(pos, end - pos);
    // "." only counts as the very first component of a relative path.
    if (!name.empty() && !(name == "." && !out.empty())) out.emplace_back(name);
    pos = end;
    while (pos < p.size() && is_separator(p[pos])) ++pos;
  }
  return out;
}

}  // namespace

// Because only the names are compared, a trailing separator makes no difference: "a/b/" equals
// "a/b".
bool same_host_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

}  // namespace vyre
