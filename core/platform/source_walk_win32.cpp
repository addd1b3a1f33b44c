// The import's folder walk on Windows. The listing (FindFirstFileExW) reports each entry itself
// with its reparse tag, so links and junctions are seen and skipped rather than entered, and
// special files (sockets, aliases) left out; the standard library's status calls here would
// follow them. Every path handed on is in the "\\?\" form, so files deep enough to pass 260
// characters are imported like any other.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "core/import.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/host_text.hpp"
#include "core/platform/name_surrogate_win32.hpp"

namespace vyre {
namespace {

class Listing {
 public:
  explicit Listing(HANDLE h) : h_(h) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

void collect_source_files(const std::filesystem::path& root, const std::string& relative,
                          std::vector<SourceFile>& out, std::size_t depth) {
  if (depth > WALK_MAX_DEPTH || out.size() > WALK_FILE_LIMIT) return;
  std::wstring folder = long_path_form(root).native();
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW found{};
  const Listing listing(::FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (listing.get() == INVALID_HANDLE_VALUE) return;
  // A listing that fails part way ends this folder's listing; the walk goes on elsewhere.
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    // The reparse tag is reported only for reparse points, in dwReserved0.
    if (is_link_reparse_point(found.dwFileAttributes, found.dwReserved0)) continue;
    // What cannot be read as a file's data would stop the whole import when opened.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
        is_special_reparse_point(found.dwFileAttributes, found.dwReserved0)) {
      continue;
    }
    const std::filesystem::path path(folder + std::wstring(name));
    const std::string text = host_text(std::filesystem::path(std::wstring(name)));
    std::string child = relative.empty() ? text : relative + '/' + text;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      collect_source_files(path, child, out, depth + 1);
    } else {
      out.push_back(SourceFile{path, std::move(child)});
    }
  } while (::FindNextFileW(listing.get(), &found));
}

}  // namespace vyre

#endif  // _WIN32
