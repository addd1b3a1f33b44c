// The index records of one volume: Manifest (generation, vault name, entries), Entry (one
// file or folder) and ChunkRef (one sealed chunk in a data slot). Plain values; no locking
// of their own (the open vault's owner serialises access).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyre {

// One chunk of a file: the slot that holds it, its AES-256-GCM nonce and its plaintext length.
struct ChunkRef {
  std::uint32_t i = 0;          // slot number in the data area
  std::vector<std::uint8_t> n;  // nonce bytes (12 in every chunk we write; any length read)
  std::uint32_t l = 0;          // plaintext length, at most CHUNK_SIZE

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// One file or folder of the volume.
struct Entry {
  std::string p;             // in-vault path, "/"-separated, no leading "/"
  bool d = false;            // true for a folder
  std::uint64_t s = 0;       // file size in bytes, 0 for folders
  std::int64_t mt = 0;       // modification time, Unix milliseconds
  std::vector<ChunkRef> c;   // chunks in file order; empty for folders and empty files

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The whole index of a volume. Entry order is stored order and survives saves.
struct Manifest {
  std::uint64_t g = 0;       // generation, raised by one on every save
  std::string n;             // vault display name, possibly empty
  std::vector<Entry> e;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace vyre
