// Index record encoding (byte-exact vectors) and the strict reader's accept/reject rules.
#include "core/index_codec.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vyre {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "A3 61 67" -> bytes; spaces are ignored.
Bytes hex(std::string_view text) {
  // Turns a hex string into bytes, two digits per byte. The first digit of each pair waits in
  // `pending` until the second arrives; for example, "A3" gives 10 * 16 + 3 = 163. A lone trailing
  // digit never completes a pair, so it is dropped.
  Bytes out;
  int pending = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    // Digits map to 0–9 and letters of either case map to 10 upward through tolower. No other
    // character is filtered out here.
    const int v = std::isdigit(static_cast<unsigned char>(ch))
                      ? ch - '0'
                      : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  return out;
}

// Joins the parts in the order they are listed, so a vector can be spelled out as a shared prefix
// followed by the bytes that vary.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Parses `h` only once and then appends it `times` times. A count of zero gives an empty vector.
Bytes repeat(std::string_view h, std::size_t times) {
  Bytes one = hex(h), out;
  for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// Encoding is expected to succeed. If it fails, EXPECT_TRUE records the failure and the empty
// result makes the caller's byte comparison fail as well, so the test keeps running instead of
// crashing on value().
Bytes encode(const Manifest& m) {
  auto r = encode_manifest(m);
  EXPECT_TRUE(r.has_value());
  return r.value_or(Bytes{});
}

// Builds a twelve-byte nonce whose bytes run 00 through 0B, so its bytes can be recognised in the
// expected encodings.
Bytes nonce_0_to_11() {
  Bytes n;
  for (std::uint8_t b = 0; b < 12; ++b) n.push_back(b);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(EncodeManifest, EmptyManifestIsTheTenByteBody) {
  EXPECT_EQ(encode(Manifest{.g = 1}), hex("A3 61 67 01 61 6E 60 61 65 80"));
}

TEST(EncodeManifest, FolderEntryAndChunkRefMatchTheWorkedBytes) {
  // This head is shared by both manifests below. It holds generation 0 and an entry array of one,
  // so each expected body is this prefix followed by its one entry.
  const Bytes manifest_head = hex("A3 61 67 00 61 6E 60 61 65 81");
  Manifest folder;
  folder.e.push_back(Entry{.p = "docs", .d = true, .s = 0, .mt = 500});
  EXPECT_EQ(encode(folder),
            cat({manifest_head, hex("A5 61 70 64 64 6F 63 73 61 64 F5 61 73 00 62 6D 74 19 01 F4 "
                                    "61 63 80")}));

  Manifest file;
  // An mt of -1 is written as the one-byte negative head 0x20, because a CBOR negative integer
  // stores -1 - n with n = 0. The one chunk reference adds a three-pair chunk map after the
  // entry's chunk array head.
  file.e.push_back(Entry{.p = "a", .s = 5, .mt = -1, .c = {ChunkRef{7, nonce_0_to_11(), 5}}});
  EXPECT_EQ(encode(file),
            cat({manifest_head, hex("A5 61 70 61 61 61 64 F4 61 73 05 62 6D 74 20 61 63 81"),
                 hex("A3 61 69 07 61 6E 4C 00 01 02 03 04 05 06 07 08 09 0A 0B 61 6C 05")}));
}

// A CBOR argument up to 23 fits in the initial byte (23 gives 0x17). 24 to 255 take one extra byte
// (24 gives 18 18), up to 65535 take two (300 gives 19 01 2C), and up to 2^32-1 take four (131072
// gives 1A 00 02 00 00).
TEST(EncodeManifest, HeadsTakeTheirShortestForm) {
  struct Case {
    ChunkRef ref;
    const char* expected;
  };
  const Case cases[] = {
      {{23, {}, 24}, "A3 61 69 17 61 6E 40 61 6C 18 18"},
      {{300, {}, 131072}, "A3 61 69 19 01 2C 61 6E 40 61 6C 1A 00 02 00 00"},
      {{0xFFFFFFFF, {}, 255}, "A3 61 69 1A FF FF FF FF 61 6E 40 61 6C 18 FF"},
  };
  for (const Case& c : cases) {
    Manifest m;
    m.e.push_back(Entry{.p = "f", .c = {c.ref}});
    const Bytes body = encode(m);
    const Bytes tail = hex(c.expected);
    ASSERT_GE(body.size(), tail.size());
    // The chunk map is the last item of the body, so only the body's tail is compared with the
    // expected chunk bytes.
    EXPECT_EQ(Bytes(body.end() - static_cast<std::ptrdiff_t>(tail.size()), body.end()), tail)
        << c.expected;
  }

  // A maximal g needs the eight-byte head 1B. An mt of -2^63 is the negative head 3B with argument
  // 0x7FFF FFFF FFFF FFFF, because -1 - (2^63 - 1) = -2^63. An s of 2^32 is one past the four-byte
  // range and so also takes 1B.
  Manifest wide{.g = std::numeric_limits<std::uint64_t>::max()};
  wide.e.push_back(Entry{.p = "x", .s = 0x100000000ull, .mt = std::numeric_limits<std::int64_t>::min()});
  EXPECT_EQ(encode(wide), hex("A3 61 67 1B FF FF FF FF FF FF FF FF 61 6E 60 61 65 81 "
                              "A5 61 70 61 78 61 64 F4 61 73 1B 00 00 00 01 00 00 00 00 "
                              "62 6D 74 3B 7F FF FF FF FF FF FF FF 61 63 80"));
}

TEST(EncodeManifest, ChunkArrayHeadsGrowWithTheCount) {
  // The array head follows the same thresholds as integers. A count of 8 fits in 0x88, 24 needs 98
  // 18, and 256 needs 99 01 00.
  for (auto [count, head] : {std::pair{8, "88"}, std::pair{24, "98 18"}, std::pair{256, "99 01 00"}}) {
    Manifest m;
    m.e.push_back(Entry{.p = "f"});
    m.e[0].c.assign(static_cast<std::size_t>(count), ChunkRef{1, {}, 1});
    const Bytes body = encode(m);
    const Bytes prefix = cat({hex("A3 61 67 00 61 6E 60 61 65 81 A5 61 70 61 66 61 64 F4 61 73 00 "
                                  "62 6D 74 00 61 63"),
                              hex(head)});
    // Only the leading bytes are checked: manifest, entry and the chunk array head. The repeated
    // chunk maps after them are not compared.
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), body.begin())) << count;
  }
}

TEST(EncodeManifest, EveryManifestReadsBackEqual) {
  // This round trip covers non-ASCII text and the extreme values of s and mt. It also covers a
  // nonce of 13 bytes and an empty one, and 304 entries, which push the entry array head to the
  // two-byte form 19 01 30.
  Manifest m{.g = 41, .n = "保险箱 «vault»"};
  m.e.push_back(Entry{.p = "docs", .d = true, .mt = 1'700'000'000'000});
  m.e.push_back(Entry{.p = "docs/报告.pdf", .s = 300'000, .mt = -86'400'000,
                      .c = {ChunkRef{0, nonce_0_to_11(), 131072}, ChunkRef{9, nonce_0_to_11(), 131072},
                            ChunkRef{4, nonce_0_to_11(), 37856}}});
  m.e.push_back(Entry{.p = "empty", .mt = std::numeric_limits<std::int64_t>::min()});
  m.e.push_back(Entry{.p = "odd nonce", .s = std::numeric_limits<std::uint64_t>::max(),
                      .mt = std::numeric_limits<std::int64_t>::max(),
                      .c = {ChunkRef{0xFFFFFFFF, {}, 0}, ChunkRef{1, Bytes(13, 0xEE), 7}}});
  for (int k = 0; k < 300; ++k) m.e.push_back(Entry{.p = "bulk/" + std::to_string(k), .s = 1});

  // Decoding the encoder's output must give back a manifest equal to the one encoded, field for
  // field.
  const auto back = cbor_manifest_reader(encode(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
}

// ---------------------------------------------------------------------------------------------
// Reader: accepted forms

Manifest with_entry(Entry e, std::uint64_t g = 0) {
  Manifest m{.g = g};
  m.e.push_back(std::move(e));
  return m;
}

Manifest with_chunk(ChunkRef c) { return with_entry(Entry{.p = "a", .c = {std::move(c)}}); }

// An Entry {p: "a", c: [X]} inside a Manifest {e: [...]}, with X given as hex.
Bytes chunk_body(std::string_view chunk_hex) {
  // The hex prefix is a one-pair manifest map whose entry array holds one two-pair entry. That
  // entry has p set to "a" and a one-element chunk array, so the chunk bytes under test sit last.
  return cat({hex("A1 61 65 81 A2 61 70 61 61 61 63 81"), hex(chunk_hex)});
}
// A Manifest {e: [X]} with X given as hex.
Bytes entry_body(std::string_view entry_hex) { return cat({hex("A1 61 65 81"), hex(entry_hex)}); }

Bytes nested_arrays_under_skipped_key(std::size_t levels) {
  // `levels` counts the empty innermost array too: 126 gives 125 one-element array heads wrapping
  // a single empty array. A value of 0 is not meaningful here.
  return cat({hex("A1 61 78"), repeat("81", levels - 1), hex("80")});
}

// Every case must decode to `expected`. The cases show that the reader accepts field indices or
// byte strings as keys and the array form of each record. It also accepts tags it ignores,
// non-shortest heads, indefinite lengths, unknown keys whose values it skips, and nonces given as
// arrays or text. Depth 126 is accepted here and 127 is rejected below, which brackets the nesting
// limit.
TEST(CborManifestReader, AcceptsTheOtherFormsOfTheRecords) {
  struct Case {
    const char* name;
    Bytes body;
    Manifest expected;
  };
  const Bytes twelve = nonce_0_to_11();
  const Case cases[] = {
      {"empty map", hex("A0"), {}},
      {"empty array", hex("80"), {}},
      {"empty indefinite map", hex("BF FF"), {}},
      {"empty indefinite array", hex("9F FF"), {}},
      {"keyed by field index", hex("A3 00 01 01 60 02 80"), {.g = 1}},
      {"keyed by byte strings", hex("A3 41 67 01 41 6E 60 41 65 80"), {.g = 1}},
      {"mixed key styles", hex("A3 41 67 01 01 61 7A 61 65 80"), {.g = 1, .n = "z"}},
      {"array form", hex("83 05 61 71 80"), {.g = 5, .n = "q"}},
      {"self-describe tag", hex("D9 D9 F7 A1 61 67 02"), {.g = 2}},
      {"tags before keys and values", hex("A1 C0 61 67 C1 C2 03"), {.g = 3}},
      {"non-shortest heads", hex("A2 61 67 18 05 61 6E 78 01 61"), {.g = 5, .n = "a"}},
      {"indefinite text split inside a character", hex("A1 61 6E 7F 61 C3 61 A9 FF"), {.n = "é"}},
      {"utf-8 byte string as text", hex("A1 61 6E 42 C3 A9"), {.n = "é"}},
      {"entry as one-element array", entry_body("81 61 61"), with_entry({.p = "a"})},
      {"entry array of five", entry_body("85 61 61 F5 02 20 80"),
       with_entry({.p = "a", .d = true, .s = 2, .mt = -1})},
      {"entry in indefinite map", entry_body("BF 61 70 61 61 03 19 01 F4 FF"),
       with_entry({.p = "a", .mt = 500})},
      {"unknown text key skipped",
       hex("A2 61 78 A2 61 79 82 F6 FB 3F F0 00 00 00 00 00 00 F7 9F F9 3C 00 FF 61 67 05"),
       {.g = 5}},
      {"unknown index key skipped", hex("A2 07 F5 03 D8 20 63 61 62 63"), {}},
      {"upper-case G and gg select nothing", hex("A2 61 47 01 62 67 67 02"), {}},
      {"largest u32 slot and length", chunk_body("83 1A FF FF FF FF 40 1A FF FF FF FF"),
       with_chunk({0xFFFFFFFF, {}, 0xFFFFFFFF})},
      {"mt of -1 and -2^63", entry_body("A2 61 70 61 61 62 6D 74 3B 7F FF FF FF FF FF FF FF"),
       with_entry({.p = "a", .mt = std::numeric_limits<std::int64_t>::min()})},
      {"mt of 2^63-1", entry_body("A2 61 70 61 61 62 6D 74 1B 7F FF FF FF FF FF FF FF"),
       with_entry({.p = "a", .mt = std::numeric_limits<std::int64_t>::max()})},
      {"s of 2^64-1", entry_body("A2 61 70 61 61 61 73 1B FF FF FF FF FF FF FF FF"),
       with_entry({.p = "a", .s = std::numeric_limits<std::uint64_t>::max()})},
      {"nonce of 0 bytes", chunk_body("83 00 40 00"), with_chunk({0, {}, 0})},
      {"nonce of 11 bytes", chunk_body("83 00 4B 0000000000000000000000 00"),
       with_chunk({0, Bytes(11, 0), 0})},
      {"nonce of 13 bytes", chunk_body("83 00 4D 01010101010101010101010101 00"),
       with_chunk({0, Bytes(13, 1), 0})},
      {"nonce as array of small integers",
       chunk_body("83 00 8C 00 01 02 03 04 05 06 07 08 09 0A 18 0B 00"), with_chunk({0, twelve, 0})},
      {"nonce as indefinite array with a tag", chunk_body("83 00 9F C0 18 FF 19 00 01 FF 00"),
       with_chunk({0, {0xFF, 0x01}, 0})},
      {"nonce as ascii text", chunk_body("83 00 6C 616263646566676869 6A6B6C 00"),
       with_chunk({0, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, 0})},
      {"chunk map in any key order", chunk_body("A3 61 6C 09 01 40 61 69 03"),
       with_chunk({3, {}, 9})},
      {"126 nested arrays under a skipped key", nested_arrays_under_skipped_key(126), {}},
      {"126 tags before the manifest", cat({repeat("C0", 126), hex("A0")}), {}},
  };
  for (const Case& c : cases) {
    const auto got = cbor_manifest_reader(c.body);
    // ASSERT stops the whole test at the first case that fails to decode, so the streamed name
    // identifies that case.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Reader: rejected forms

TEST(CborManifestReader, RejectsEverythingElse) {
  // Each body must be refused. The cases cover duplicate fields, wrong shapes and counts,
  // out-of-range integers, and invalid UTF-8 even under skipped keys. They also cover malformed or
  // reserved heads, truncation, lengths beyond the body, trailing bytes, and nesting at or past
  // the limit.
  struct Case {
    const char* name;
    Bytes body;
  };
  const Case cases[] = {
      {"empty body", {}},
      {"g twice", hex("A2 61 67 01 61 67 02")},
      {"g and field 0", hex("A2 61 67 01 00 02")},
      {"g as text and as bytes", hex("A2 61 67 01 41 67 02")},
      {"entry as empty array", entry_body("80")},
      {"entry map without p", entry_body("A1 61 64 F5")},
      {"entry array of six", entry_body("86 61 61 F4 00 00 80 00")},
      {"manifest array of four", hex("84 00 60 80 00")},
      {"manifest indefinite array of four", hex("9F 00 60 80 00 FF")},
      {"chunk array of two", chunk_body("82 00 40")},
      {"chunk array of four", chunk_body("84 00 40 00 00")},
      {"chunk map without l", chunk_body("A2 61 69 00 61 6E 40")},
      {"chunk as empty map", chunk_body("A0")},
      {"invalid utf-8 under a skipped key", hex("A1 61 78 61 FF")},
      {"invalid utf-8 deep under a skipped key", hex("A1 61 78 81 A1 00 62 C3 28")},
      {"text key with invalid utf-8", hex("A1 62 C3 28 00")},
      {"byte-string name not utf-8", hex("A1 61 6E 41 FF")},
      {"surrogate in text", hex("A1 61 6E 63 ED A0 80")},
      {"overlong encoding in text", hex("A1 61 6E 62 C0 80")},
      {"indefinite text ending inside a character", hex("A1 61 6E 7F 61 C3 FF")},
      {"i of 2^32", chunk_body("83 1B 00 00 00 01 00 00 00 00 40 00")},
      {"l of 2^32", chunk_body("83 00 40 1B 00 00 00 01 00 00 00 00")},
      {"s of -1", entry_body("A2 61 70 61 61 61 73 20")},
      {"g negative", hex("A1 61 67 20")},
      {"mt of 2^63", entry_body("A2 61 70 61 61 62 6D 74 1B 80 00 00 00 00 00 00 00")},
      {"mt below -2^63", entry_body("A2 61 70 61 61 62 6D 74 3B 80 00 00 00 00 00 00 00")},
      {"d as 1", entry_body("A2 61 70 61 61 61 64 01")},
      {"d as null", entry_body("A2 61 70 61 61 61 64 F6")},
      {"p as integer", entry_body("A1 61 70 01")},
      {"nonce array holding 256", chunk_body("83 00 81 19 01 00 00")},
      {"nonce array holding -1", chunk_body("83 00 81 20 00")},
      {"nonce as map", chunk_body("83 00 A0 00")},
      {"nonce as integer", chunk_body("83 00 05 00")},
      {"nonce as float", chunk_body("83 00 F9 00 00 00")},
      {"e as map", hex("A1 61 65 A0")},
      {"c as byte string", entry_body("A2 61 70 61 61 61 63 40")},
      {"manifest as integer", hex("00")},
      {"manifest as text", hex("61 61")},
      {"manifest as null", hex("F6")},
      {"trailing byte", hex("A0 00")},
      {"s as 1.0", entry_body("A2 61 70 61 61 61 73 F9 3C 00")},
      {"head 0x1C", hex("A1 61 67 1C")},
      {"heads 0x1D and 0x1E", hex("A2 61 78 1D 61 79 1E")},
      {"indefinite unsigned", hex("A1 61 67 1F")},
      {"indefinite tag", hex("DF A0")},
      {"simple value 0", hex("A1 61 78 E0")},
      {"simple value 19", hex("A1 61 78 F3")},
      {"two-byte simple value", hex("A1 61 78 F8 20")},
      {"reserved simple head", hex("A1 61 78 FC")},
      {"break where a value is expected", hex("A1 61 78 FF")},
      {"break in a definite map", hex("A1 FF")},
      {"negative key", hex("A1 20 00")},
      {"array key", hex("A1 80 00")},
      {"float key", hex("A1 F9 00 00 00")},
      {"tagged chunk in indefinite text", hex("A1 61 6E 7F C0 61 61 FF")},
      {"byte chunk in indefinite text", hex("A1 61 6E 7F 41 61 FF")},
      {"nested indefinite chunk", hex("A1 61 6E 7F 7F FF FF")},
      {"truncated map", hex("A3 61 67 01")},
      {"truncated argument", hex("A1 61 67 1B 00 00")},
      {"string longer than the body", hex("A1 61 6E 7A 00 01 00 00 61")},
      {"huge string length", hex("A1 61 6E 7B FF FF FF FF FF FF FF FF")},
      {"huge entry count", hex("A1 61 65 9B FF FF FF FF FF FF FF FF")},
      {"huge map count", hex("BB FF FF FF FF FF FF FF FF")},
      {"huge skipped array", hex("A1 61 78 9B 7F FF FF FF FF FF FF FF")},
      {"huge nonce array", chunk_body("83 00 9B FF FF FF FF FF FF FF FF")},
      {"indefinite array without break", hex("A1 61 65 9F")},
      {"indefinite map without break", hex("BF 61 67 01")},
      {"break at a value position", hex("BF 61 67 FF")},
      {"127 nested arrays under a skipped key", nested_arrays_under_skipped_key(127)},
      {"127 tags before the manifest", cat({repeat("C0", 127), hex("A0")})},
      {"deep nesting far past the limit", cat({hex("A1 61 78"), repeat("81", 100000)})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(cbor_manifest_reader(c.body).has_value()) << c.name;
  }
}

// Every proper prefix of a valid body must be refused, from length 0 up to one byte short. The
// body holds a name, a path, a negative mt and a full chunk reference, so the cuts land inside
// every kind of item.
TEST(CborManifestReader, EveryTruncationOfAValidBodyIsRejected) {
  Manifest m{.g = 9, .n = "name"};
  m.e.push_back(Entry{.p = "dir/file", .s = 10, .mt = -5, .c = {ChunkRef{3, nonce_0_to_11(), 10}}});
  const Bytes body = encode(m);
  for (std::size_t len = 0; len < body.size(); ++len) {
    // A span over the first `len` bytes lets the reader see only that prefix, even though the
    // vector holds more.
    EXPECT_FALSE(cbor_manifest_reader(std::span(body.data(), len)).has_value()) << len;
  }
}

TEST(CborManifestReader, AppliesNoEntryLimitOfItsOwn) {
  // 12000 is a limit of saving; a body of 12001 entries still decodes.
  for (std::size_t count : {std::size_t{12000}, std::size_t{12001}}) {
    Manifest m{.g = 3};
    for (std::size_t k = 0; k < count; ++k) {
      // Each entry gets its own slot number k, so the 12001st reference is not a repeat of an
      // earlier one.
      m.e.push_back(Entry{.p = "f" + std::to_string(k), .s = 1, .c = {ChunkRef{static_cast<std::uint32_t>(k), nonce_0_to_11(), 1}}});
    }
    const auto back = cbor_manifest_reader(encode(m));
    ASSERT_TRUE(back.has_value()) << count;
    EXPECT_EQ(back->e.size(), count);
    EXPECT_EQ(*back, m);
  }
}

}  // namespace
}  // namespace vyre
