// CommandContext: what a command reaches besides its request: the application handle, the task
// runtime of the long commands, the opener service and the update-check configuration.
// Thread-safety: a cheap copyable value of shared handles; long commands take a copy into their
// task. The runtime must outlive every command started with it.
#pragma once

#include <memory>
#include <optional>

#include "app/app_context.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/commands/update_check.hpp"
#include "app/platform/opener.hpp"
#include "core/key_schedule.hpp"

namespace vyre {

struct CommandContext {
  AppContext app;
  TaskRuntime* runtime = nullptr;
  std::shared_ptr<Opener> opener;               // null: "reveal_path"/"open_path" fail
  std::optional<UpdateCheckConfig> update_check;  // null: "check_update" cannot prepare
  // Argon2id costs for new vaults and new passwords. The product keeps the defaults; tests
  // choose cheap ones.
  KdfParams kdf = DEFAULT_KDF_PARAMS;
};

}  // namespace vyre
