// command_dispatcher: the application's invoke handler. Selects one of the 28 commands by its
// exact name and runs it: quick commands at once on the calling thread, long ones as tasks on
// the context's runtime. Every handled request is answered exactly once.
// Thread-safety: called on the host's main thread, one request after another; it keeps no state.
#pragma once

#include <string_view>

#include "app/commands/command_context.hpp"
#include "app/commands/command_request.hpp"

namespace vyre {

// True when the name is a command; the request was then taken over and will be answered. False
// for any other name: the request is left untouched and unanswered, and the caller answers
// "Command {name} not found".
bool command_dispatcher(const CommandContext& context, CommandRequest&& request);

// Whether `name` is one of the commands (exact, case-sensitive).
bool is_command_name(std::string_view name);

}  // namespace vyre
