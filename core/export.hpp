// Export of a selection of vault entries into a host folder: folders as whole trees, files
// under a free host name. Host names come only from validated, normalised vault paths, and
// every one is taken relative to a held host folder without following links, so nothing is
// written outside the destination folder. A file written earlier in the same call is never
// replaced by an entry whose host path differs (a destination that folds case or normalises
// names). Only reads the Vault; the caller holds it exclusively for the whole call.
#pragma once

#include <cstdint>
#include <span>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/host_output.hpp"

namespace vyre {

struct Vault;

// Returns the number of host files written, or the final error text shown to the user.
// `output` is where the files go (nullptr: native_host_output()). Besides the open vault's file,
// no file of `also_kept` is replaced and no name of it taken (the application's own files): such
// an entry fails with "{refusal}：{entry}".
std::expected<std::uint32_t, std::string> export_selection(const Vault& vault,
                                                           const std::vector<std::string>& entries,
                                                           std::string_view dest_dir,
                                                           HostOutput* output = nullptr,
                                                           std::span<const KeptFile> also_kept = {});

}  // namespace vyre
