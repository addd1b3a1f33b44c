// Which Windows reparse points are links. Only name surrogates (symbolic links, junctions, and
// any other tag with the name-surrogate bit) stand for another name; the rest (cloud-synced
// placeholders, deduplicated or compressed files) are the files and folders themselves and are
// used as such. Stateless; usable from any thread.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace vyre {

// True for a reparse point that names something else. A reparse point whose tag is not
// reported (tag 0, which no real reparse point carries; Wine's listing of host links) counts
// as a link, so nothing of unknown kind is followed.
inline bool is_link_reparse_point(DWORD attributes, DWORD reparse_tag) {
  constexpr DWORD NAME_SURROGATE_BIT = 0x20000000;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparse_tag == 0 || (reparse_tag & NAME_SURROGATE_BIT) != 0;
}

}  // namespace vyre

#endif  // _WIN32
