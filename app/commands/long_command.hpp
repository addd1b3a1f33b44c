// The frame every long command shares: the task runs on a worker of the context's runtime,
// hands its body to the blocking pool with run_blocking, and answers with the body's result
// written as JSON or with its error text unchanged.
// Thread-safety: start_task returns at once; the task and the body each own what they use.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/command_context.hpp"
#include "app/commands/command_request.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/commands/wiped_text.hpp"

namespace vyre {

// Unicode characters of a UTF-8 text: the bytes that are not continuation bytes.
inline std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++count;
  return count;
}

// MiB counts from 2^44 on do not fit in 64 bits as bytes.
inline bool mib_fits_in_bytes(std::uint64_t mib) { return mib < (std::uint64_t{1} << 44); }

// Runs `task(ctx, request)` on a worker thread.
template <class Task>
void start_task(const CommandContext& ctx, CommandRequest request, Task task) {
  ctx.runtime->spawn([ctx, request = std::move(request), task = std::move(task)]() mutable {
    task(ctx, std::move(request));
  });
}

// Runs `body` on the blocking pool (or the network pool); answers `write(value)` or the body's
// error text.
template <class T, class Body, class Write>
void answer_from_body(const CommandContext& ctx, Responder responder, Body body, Write write,
                      TaskRuntime::BodyPool pool = TaskRuntime::BodyPool::Blocking) {
  ctx.runtime->run_blocking<T>(
      std::move(body),
      [responder = std::move(responder), write = std::move(write)](
          std::expected<T, std::string> result) mutable {
        if (!result) {
          responder.fail(std::move(result.error()));
          return;
        }
        responder.answer_json(write(*result));
      },
      pool);
}

}  // namespace vyre
