// Argon2id for the crypto seam on Windows: the reference implementation, the source of the
// library the Linux form links as libargon2, cross-built with the program
// (cmake/windows_build.cmake); libgcrypt 1.10's own Argon2 sizes its memory in 32-bit
// arithmetic and refuses an empty password. Its steps are those of the reference `argon2_ctx`,
// with one change: a slice's lane segments run on the lasting helper threads
// (argon2_helper_threads) instead of threads the reference starts anew for every slice.
#ifdef _WIN32

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "core/argon2_failure.hpp"
#include "core/argon2_helper_threads.hpp"
#include "core/crypto.hpp"

extern "C" {
#include "core.h"
}

namespace vyre {
namespace {

struct SegmentJob {
  const argon2_instance_t* instance;
  argon2_position_t position;
};

void fill_segment_job(void* job) {
  const auto* segment = static_cast<const SegmentJob*>(job);
  fill_segment(segment->instance, segment->position);
}

struct TouchJob {
  std::uint8_t* begin;
  std::uint8_t* end;
};

// Writes each page of a range back with the byte it holds, so the system maps it now.
void touch_pages_job(void* job) {
  const auto* range = static_cast<const TouchJob*>(job);
  for (std::uint8_t* page = range->begin; page < range->end; page += 4096) {
    volatile std::uint8_t* byte = page;
    *byte = *byte;
  }
}

// A fresh block of memory costs a page fault a page on first touch, and those faults were the
// larger part of a derivation at the product's costs; every helper of the lasting set (a thread
// a core) takes a share of them before the lanes, which use fewer threads, are filled.
void fault_memory_in(const argon2_instance_t& instance, Argon2HelperThreads& helpers) {
  auto* memory = reinterpret_cast<std::uint8_t*>(instance.memory);
  const std::size_t bytes = static_cast<std::size_t>(instance.memory_blocks) * sizeof(block);
  const std::size_t parts = helpers.workers();
  std::vector<TouchJob> jobs;
  try {
    jobs.reserve(parts);
  } catch (const std::bad_alloc&) {
    return;  // the lanes fault the pages in themselves
  }
  const std::size_t share = (bytes / parts + 4095) & ~std::size_t{4095};
  for (std::size_t at = 0; at < bytes; at += share) {
    jobs.push_back({memory + at, memory + std::min(bytes, at + share)});
    if (!helpers.run(touch_pages_job, &jobs.back())) touch_pages_job(&jobs.back());
  }
  helpers.wait_all();
}

// The lanes of one slice depend only on earlier slices, so they may be filled at once.
void fill_memory_on_helpers(const argon2_instance_t& instance, Argon2HelperThreads& helpers,
                            std::vector<SegmentJob>& jobs) {
  for (std::uint32_t pass = 0; pass < instance.passes; ++pass)
    for (std::uint8_t slice = 0; slice < ARGON2_SYNC_POINTS; ++slice) {
      for (std::uint32_t lane = 0; lane < instance.lanes; ++lane) {
        jobs[lane] = {&instance, {pass, lane, slice, 0}};
        if (!helpers.run(fill_segment_job, &jobs[lane])) fill_segment_job(&jobs[lane]);
      }
      helpers.wait_all();
    }
}

void fill_memory_here(const argon2_instance_t& instance) {
  for (std::uint32_t pass = 0; pass < instance.passes; ++pass)
    for (std::uint8_t slice = 0; slice < ARGON2_SYNC_POINTS; ++slice)
      for (std::uint32_t lane = 0; lane < instance.lanes; ++lane)
        fill_segment(&instance, {pass, lane, slice, 0});
}

}  // namespace

std::expected<void, Argon2Failure> argon2id(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> salt,
                                            const Argon2idCosts& costs, std::span<std::uint8_t> out,
                                            std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> associated) {
  argon2_context ctx = argon2id_context(password, salt, costs, out, secret, associated);
  if (const int rc = validate_inputs(&ctx); rc != ARGON2_OK) return std::unexpected(argon2_failure(rc));

  // At least 2 blocks a segment, and every segment of equal length.
  const std::uint32_t least_blocks = 2 * ARGON2_SYNC_POINTS * ctx.lanes;
  const std::uint32_t segment_length = std::max(ctx.m_cost, least_blocks) / (ctx.lanes * ARGON2_SYNC_POINTS);
  argon2_instance_t instance{};
  instance.version = ctx.version;
  instance.memory = nullptr;
  instance.passes = ctx.t_cost;
  instance.memory_blocks = segment_length * ctx.lanes * ARGON2_SYNC_POINTS;
  instance.segment_length = segment_length;
  instance.lane_length = segment_length * ARGON2_SYNC_POINTS;
  instance.lanes = ctx.lanes;
  instance.threads = std::min(ctx.threads, ctx.lanes);
  instance.type = Argon2_id;

  std::vector<SegmentJob> jobs;
  std::optional<Argon2HelperLease> helpers;
  if (instance.threads > 1) {
    try {
      jobs.resize(instance.lanes);
      helpers.emplace(instance.threads);
    } catch (const std::bad_alloc&) {
      return std::unexpected(argon2_failure(ARGON2_MEMORY_ALLOCATION_ERROR));
    }
  }
  // Allocates the memory (or fails with nothing allocated), hashes the inputs, fills the first
  // blocks of each lane.
  if (const int rc = initialize(&instance, &ctx); rc != ARGON2_OK) return std::unexpected(argon2_failure(rc));
  if (helpers) {
    fault_memory_in(instance, helpers->threads());
    fill_memory_on_helpers(instance, helpers->threads(), jobs);
  }
  else
    fill_memory_here(instance);
  // Writes the tag, then wipes and frees the memory.
  finalize(&ctx, &instance);
  return {};
}

}  // namespace vyre

#endif
