// Reading the text/uri-list of a file drop. Pure function: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyre {

// Host paths of the file: URIs in a text/uri-list (one per line, "#" lines are comments);
// entries of other schemes or that do not decode are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace vyre
