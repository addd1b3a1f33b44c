#include "core/index_codec.hpp"

#include <limits>
#include <new>
#include <string_view>

namespace vyre {

namespace {

// ---------------------------------------------------------------------------------------------
// Writer

class CborWriter {
 public:
  explicit CborWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void head(std::uint8_t major, std::uint64_t value) {
    const auto mt = static_cast<std::uint8_t>(major << 5);
    if (value < 24) {
      out_.push_back(static_cast<std::uint8_t>(mt | value));
    } else if (value <= 0xFF) {
      out_.push_back(mt | 24);
      out_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
      out_.push_back(mt | 25);
      put_be(value, 2);
    } else if (value <= 0xFFFFFFFFull) {
      out_.push_back(mt | 26);
      put_be(value, 4);
    } else {
      out_.push_back(mt | 27);
      put_be(value, 8);
    }
  }

  void bytes(std::uint8_t major, const void* data, std::size_t size) {
    head(major, size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

  void text(std::string_view s) { bytes(3, s.data(), s.size()); }
  void key(std::string_view k) { text(k); }
  void boolean(bool b) { out_.push_back(b ? 0xF5 : 0xF4); }

  void signed_int(std::int64_t v) {
    if (v >= 0) {
      head(0, static_cast<std::uint64_t>(v));
    } else {
      // -1 - v, computed without overflow for INT64_MIN.
      head(1, ~static_cast<std::uint64_t>(v));
    }
  }

 private:
  void put_be(std::uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }

  std::vector<std::uint8_t>& out_;
};

std::size_t estimated_size(const Manifest& m) {
  std::size_t total = 16 + m.n.size();
  for (const Entry& e : m.e) {
    total += 40 + e.p.size() + e.c.size() * 32;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Reader

// Streaming RFC 3629 check, so that the chunks of an indefinite text string are validated as
// one sequence (a character may be split between chunks).
class Utf8Validator {
 public:
  bool feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      if (need_ == 0) {
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b == 0xE0) {
          need_ = 2;
          lo_ = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
          need_ = 2;
        } else if (b == 0xED) {  // excludes the UTF-16 surrogates
          need_ = 2;
          hi_ = 0x9F;
        } else if (b == 0xF0) {
          need_ = 3;
          lo_ = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
          need_ = 3;
        } else if (b == 0xF4) {  // nothing above U+10FFFF
          need_ = 3;
          hi_ = 0x8F;
        } else {
          return false;
        }
      } else {
        if (b < lo_ || b > hi_) return false;
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      }
    }
    return true;
  }
  bool complete() const { return need_ == 0; }

 private:
  int need_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xBF;
};

enum Major : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,
};

constexpr std::uint8_t kIndefinite = 31;

struct Head {
  std::uint8_t major = 0;
  std::uint8_t info = 0;     // additional information (low five bits)
  std::uint64_t arg = 0;     // value, length or count; meaningless when info is kIndefinite
  bool indefinite() const { return info == kIndefinite; }
};

// Which field of a record a key selects.
constexpr int kNoField = -1;

// Reads one body. Every method returns false on the first rejection; a rejected body is
// abandoned as a whole, so no method restores state on failure. Nesting is bounded by
// CBOR_DEPTH_LIMIT, which also bounds the recursion.
class ManifestReader {
 public:
  explicit ManifestReader(std::span<const std::uint8_t> body) : data_(body) {}

  bool read(Manifest& out) {
    if (!read_manifest(out)) return false;
    return pos_ == data_.size();
  }

 private:
  std::size_t remaining() const { return data_.size() - pos_; }

  bool open_level() {
    if (depth_ + 1 >= CBOR_DEPTH_LIMIT) return false;
    ++depth_;
    return true;
  }
  void close_levels(std::size_t n) { depth_ -= n; }

  // One head, tags not interpreted.
  bool read_raw_head(Head& h) {
    if (remaining() < 1) return false;
    const std::uint8_t ib = data_[pos_++];
    h.major = static_cast<std::uint8_t>(ib >> 5);
    h.info = static_cast<std::uint8_t>(ib & 0x1F);
    h.arg = 0;
    if (h.info < 24) {
      h.arg = h.info;
      return true;
    }
    if (h.info == kIndefinite) {
      return h.major != kUnsigned && h.major != kNegative && h.major != kTag;
    }
    if (h.info > 27) return false;  // 28, 29, 30 are reserved
    const std::size_t width = std::size_t{1} << (h.info - 24);
    if (remaining() < width) return false;
    for (std::size_t k = 0; k < width; ++k) h.arg = (h.arg << 8) | data_[pos_++];
    return true;
  }

  // The head of the next item with any tags in front of it consumed. Each tag stays open (one
  // level) while its item is read: the caller closes `tags` levels when done with the item.
  bool read_head(Head& h, std::size_t& tags) {
    tags = 0;
    for (;;) {
      if (!read_raw_head(h)) return false;
      if (h.major != kTag) break;
      if (!open_level()) return false;
      ++tags;
    }
    // A break code where an item is expected.
    if (h.major == kSimple && h.indefinite()) return false;
    return true;
  }

  // Whether the next byte is a break code; consumes it if so.
  // Runs `one` once per element of the container whose head is h: up to the break for an
  // indefinite length; else h.arg times, refused up front when h.arg is above `most` (a count
  // the bytes left, or the record, cannot hold).
  template <typename ReadOne>
  bool for_each_element(const Head& h, std::uint64_t most, ReadOne&& one) {
    if (h.indefinite()) {
      while (!at_break()) {
        if (!one()) return false;
      }
      return true;
    }
    if (h.arg > most) return false;
    for (std::uint64_t k = 0; k < h.arg; ++k) {
      if (!one()) return false;
    }
    return true;
  }

  bool at_break() {
    if (remaining() >= 1 && data_[pos_] == 0xFF) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A string item (major 2 or 3) whose head has been read. Text is checked as UTF-8, and so
  // is a byte string when `want_utf8` is set. The bytes are appended to `out` when given.
  bool read_string(const Head& h, bool want_utf8, std::string* out) {
    const bool check = want_utf8 || h.major == kText;
    Utf8Validator utf8;
    auto take = [&](std::uint64_t len) {
      if (len > remaining()) return false;  // never trust a length before the bytes are there
      const auto chunk = data_.subspan(pos_, static_cast<std::size_t>(len));
      pos_ += chunk.size();
      if (check && !utf8.feed(chunk)) return false;
      if (out) out->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    if (!h.indefinite()) {
      if (!take(h.arg)) return false;
    } else {
      for (;;) {
        if (at_break()) break;
        Head c;
        if (!read_raw_head(c)) return false;
        if (c.major != h.major || c.indefinite()) return false;
        if (!take(c.arg)) return false;
      }
    }
    return !check || utf8.complete();
  }

  // Passes over any well-formed item, tags, floats, null and undefined included.
  bool skip_item() {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags)) return false;
    if (!skip_after_head(h)) return false;
    close_levels(tags);
    return true;
  }

  bool skip_after_head(const Head& h) {
    switch (h.major) {
      case kUnsigned:
      case kNegative:
        return true;
      case kBytes:
      case kText:
        return read_string(h, false, nullptr);
      case kArray:
      case kMap: {
        if (!open_level()) return false;
        const std::uint64_t per = h.major == kMap ? 2 : 1;
        const bool skipped = for_each_element(h, remaining() / per, [&] {
          for (std::uint64_t k = 0; k < per; ++k) {
            if (!skip_item()) return false;
          }
          return true;
        });
        if (!skipped) return false;
        close_levels(1);
        return true;
      }
      case kSimple:
        // false, true, null, undefined, and the three float widths (argument already read).
        return (h.info >= 20 && h.info <= 23) || (h.info >= 25 && h.info <= 27);
      default:
        return false;
    }
  }

  // --- typed values ---------------------------------------------------------------------------

  bool read_u64(std::uint64_t& v) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags) || h.major != kUnsigned) return false;
    v = h.arg;
    close_levels(tags);
    return true;
  }

  bool read_u32(std::uint32_t& v) {
    std::uint64_t wide = 0;
    if (!read_u64(wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
    v = static_cast<std::uint32_t>(wide);
    return true;
  }

  bool read_i64(std::int64_t& v) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags)) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (h.major == kUnsigned && h.arg <= kMax) {
      v = static_cast<std::int64_t>(h.arg);
    } else if (h.major == kNegative && h.arg <= kMax) {
      v = -1 - static_cast<std::int64_t>(h.arg);
    } else {
      return false;
    }
    close_levels(tags);
    return true;
  }

  bool read_flag(bool& v) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags) || h.major != kSimple || (h.info != 20 && h.info != 21)) return false;
    v = h.info == 21;
    close_levels(tags);
    return true;
  }

  bool read_text(std::string& v) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags) || (h.major != kText && h.major != kBytes)) return false;
    v.clear();
    if (!read_string(h, true, &v)) return false;
    close_levels(tags);
    return true;
  }

  bool read_nonce(std::vector<std::uint8_t>& v) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags)) return false;
    v.clear();
    if (h.major == kBytes || h.major == kText) {
      std::string raw;
      if (!read_string(h, false, &raw)) return false;
      v.assign(raw.begin(), raw.end());
    } else if (h.major == kArray) {
      if (!open_level()) return false;
      auto element = [&] {
        std::uint64_t b = 0;
        if (!read_u64(b) || b > 0xFF) return false;
        v.push_back(static_cast<std::uint8_t>(b));
        return true;
      };
      if (!for_each_element(h, remaining(), element)) return false;
      close_levels(1);
    } else {
      return false;
    }
    close_levels(tags);
    return true;
  }

  template <typename T, typename ReadOne>
  bool read_list(std::vector<T>& list, ReadOne read_one) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags) || h.major != kArray) return false;
    if (!open_level()) return false;
    list.clear();
    auto element = [&] {
      T item;
      if (!(this->*read_one)(item)) return false;
      list.push_back(std::move(item));
      return true;
    };
    if (!for_each_element(h, remaining(), element)) return false;
    close_levels(1);
    close_levels(tags);
    return true;
  }

  // --- records --------------------------------------------------------------------------------

  // Reads a record in map or array form. `names` lists the text keys in field-index order;
  // `read_field(k)` reads the value of field k. `seen` reports which fields were present.
  template <std::size_t N, typename ReadField>
  bool read_record(const std::string_view (&names)[N], ReadField read_field, bool (&seen)[N]) {
    for (bool& s : seen) s = false;
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags)) return false;
    if (h.major != kArray && h.major != kMap) return false;
    if (!open_level()) return false;

    if (h.major == kArray) {
      std::size_t index = 0;
      auto element = [&] {
        if (index >= N) return false;  // more elements than the record has fields
        seen[index] = true;
        return read_field(index++);
      };
      if (!for_each_element(h, N, element)) return false;
    } else {
      auto pair = [&] {
        int field = kNoField;
        if (!read_key(names, field)) return false;
        if (field == kNoField) return skip_item();
        if (seen[field]) return false;  // selected twice
        seen[field] = true;
        return read_field(static_cast<std::size_t>(field));
      };
      if (!for_each_element(h, remaining() / 2, pair)) return false;
    }
    close_levels(1);
    close_levels(tags);
    return true;
  }

  template <std::size_t N>
  bool read_key(const std::string_view (&names)[N], int& field) {
    Head h;
    std::size_t tags = 0;
    if (!read_head(h, tags)) return false;
    field = kNoField;
    if (h.major == kUnsigned) {
      if (h.arg < N) field = static_cast<int>(h.arg);
    } else if (h.major == kText || h.major == kBytes) {
      // Definite keys are compared in place; only a chunked key is joined.
      if (!h.indefinite() && h.arg <= remaining()) {
        const std::string_view key(reinterpret_cast<const char*>(data_.data() + pos_),
                                   static_cast<std::size_t>(h.arg));
        if (!read_string(h, false, nullptr)) return false;
        field = match(names, key);
      } else {
        key_scratch_.clear();
        if (!read_string(h, false, &key_scratch_)) return false;
        field = match(names, key_scratch_);
      }
    } else {
      return false;
    }
    close_levels(tags);
    return true;
  }

  template <std::size_t N>
  static int match(const std::string_view (&names)[N], std::string_view key) {
    for (std::size_t k = 0; k < N; ++k) {
      if (names[k] == key) return static_cast<int>(k);
    }
    return kNoField;
  }

  bool read_chunk_ref(ChunkRef& c) {
    static constexpr std::string_view names[] = {"i", "n", "l"};
    bool seen[3];
    auto field = [&](std::size_t k) {
      switch (k) {
        case 0: return read_u32(c.i);
        case 1: return read_nonce(c.n);
        default: return read_u32(c.l);
      }
    };
    if (!read_record(names, field, seen)) return false;
    return seen[0] && seen[1] && seen[2];
  }

  bool read_entry(Entry& e) {
    static constexpr std::string_view names[] = {"p", "d", "s", "mt", "c"};
    bool seen[5];
    auto field = [&](std::size_t k) {
      switch (k) {
        case 0: return read_text(e.p);
        case 1: return read_flag(e.d);
        case 2: return read_u64(e.s);
        case 3: return read_i64(e.mt);
        default: return read_list(e.c, &ManifestReader::read_chunk_ref);
      }
    };
    if (!read_record(names, field, seen)) return false;
    return seen[0];
  }

  bool read_manifest(Manifest& m) {
    static constexpr std::string_view names[] = {"g", "n", "e"};
    bool seen[3];
    auto field = [&](std::size_t k) {
      switch (k) {
        case 0: return read_u64(m.g);
        case 1: return read_text(m.n);
        default: return read_list(m.e, &ManifestReader::read_entry);
      }
    };
    return read_record(names, field, seen);
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string key_scratch_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_manifest(const Manifest& manifest) {
  try {
    std::vector<std::uint8_t> out;
    out.reserve(estimated_size(manifest));
    CborWriter w(out);
    w.head(kMap, 3);
    w.key("g");
    w.head(kUnsigned, manifest.g);
    w.key("n");
    w.text(manifest.n);
    w.key("e");
    w.head(kArray, manifest.e.size());
    for (const Entry& e : manifest.e) {
      w.head(kMap, 5);
      w.key("p");
      w.text(e.p);
      w.key("d");
      w.boolean(e.d);
      w.key("s");
      w.head(kUnsigned, e.s);
      w.key("mt");
      w.signed_int(e.mt);
      w.key("c");
      w.head(kArray, e.c.size());
      for (const ChunkRef& c : e.c) {
        w.head(kMap, 3);
        w.key("i");
        w.head(kUnsigned, c.i);
        w.key("n");
        w.bytes(kBytes, c.n.data(), c.n.size());
        w.key("l");
        w.head(kUnsigned, c.l);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

std::optional<Manifest> cbor_manifest_reader(std::span<const std::uint8_t> body) {
  try {
    Manifest m;
    ManifestReader reader(body);
    if (!reader.read(m)) return std::nullopt;
    return m;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vyre
