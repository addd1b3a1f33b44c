#include "app/shell/asset_bundle.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vyre {
namespace fs = std::filesystem;
namespace {

constexpr int BROTLI_QUALITY = 11;
constexpr int BROTLI_WINDOW_BITS = 22;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

bool is_script_key(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      // Octal-free escape closed by string splicing so a following hex digit is not absorbed.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += "\" \"";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string placeholder_page_html() {
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<title>维岩 Vyrestone</title></head>"
         "<body style=\"margin:0;background:#14161b;color:#e6e8ee;"
         "font:15px/1.6 sans-serif;display:flex;align-items:center;justify-content:center;"
         "height:100vh\"><div style=\"max-width:36em;padding:24px\">"
         "<h1 style=\"font-size:22px\">维岩 Vyrestone</h1>"
         "<p>The page was not built when this program was built. Run "
         "<code>cd ui &amp;&amp; npm run build</code> and build the program again.</p>"
         "</div></body></html>\n";
}

std::string sha256_hash_source(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::array<unsigned char, 45> base64{};  // 4 * ceil(32 / 3) + terminator
  EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), 44) + "'";
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  if (out.empty()) out.resize(16);  // MaxCompressedSize answers 0 on overflow only
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

AssetBundle collect_asset_bundle(const fs::path& dist_dir, AssetStorage storage) {
  AssetBundle bundle;
  std::error_code ec;
  if (fs::is_regular_file(dist_dir / "index.html", ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(dist_dir)) {
      if (!entry.is_regular_file()) continue;
      BundledFile file;
      file.key = "/" + entry.path().lexically_relative(dist_dir).generic_string();
      file.contents = read_file(entry.path());
      bundle.files.push_back(std::move(file));
    }
  } else {
    const std::string html = placeholder_page_html();
    bundle.files.push_back({"/index.html", {html.begin(), html.end()}, {}});
    bundle.placeholder = true;
  }
  std::ranges::sort(bundle.files, {}, &BundledFile::key);
  for (auto& file : bundle.files) {
    file.stored = storage == AssetStorage::Brotli ? brotli_compress(file.contents) : file.contents;
    if (is_script_key(file.key)) {
      bundle.global_script_hashes.push_back(sha256_hash_source(file.contents));
    }
  }
  return bundle;
}

std::string render_asset_table_source(const AssetBundle& bundle, std::string_view table_function) {
  std::string out;
  out += "// Generated at build time from the page's build output. Do not edit.\n";
  out += "#include \"app/shell/asset_table.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < bundle.files.size(); ++i) {
    out += "constexpr std::uint8_t asset_" + std::to_string(i) + "[] = {";
    const auto& bytes = bundle.files[i].stored;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 24 == 0) out += "\n ";
      out += std::to_string(bytes[j]);
      out += ',';
    }
    out += "\n};\n";
  }
  out += "\nconstexpr vyre::EmbeddedAsset asset_files[] = {\n";
  for (std::size_t i = 0; i < bundle.files.size(); ++i) {
    out += "    {" + cpp_string_literal(bundle.files[i].key) + ", asset_" + std::to_string(i) +
           "},\n";
  }
  out += "};\n\n";
  // Zero-length arrays are not C++, so empty lists get a placeholder element and an empty span.
  out += "constexpr vyre::CspHashSource global_script_hashes[] = {\n";
  for (const auto& hash : bundle.global_script_hashes) {
    out += "    {vyre::CspHashKind::Script, " + cpp_string_literal(hash) + "},\n";
  }
  if (bundle.global_script_hashes.empty()) out += "    {vyre::CspHashKind::Script, \"\"},\n";
  out += "};\n\n";
  out += "constexpr vyre::PageScriptHashes page_script_hashes[] = {\n"
         "    {\"/index.html\", {}},\n};\n\n";
  out += "constexpr vyre::AssetTableData table_data{\n"
         "    .asset_files = asset_files,\n"
         "    .global_script_hashes = std::span<const vyre::CspHashSource>(global_script_hashes, " +
         std::to_string(bundle.global_script_hashes.size()) +
         "),\n"
         "    .page_script_hashes = page_script_hashes,\n};\n\n";
  out += "}  // namespace\n\n";
  // A qualified name is defined inside its namespace, declared first so it needs no header.
  std::string_view space;
  std::string_view name = table_function;
  if (auto split = table_function.rfind("::"); split != std::string_view::npos) {
    space = table_function.substr(0, split);
    name = table_function.substr(split + 2);
  }
  if (!space.empty()) out += "namespace " + std::string(space) + " {\n";
  out += "const vyre::AssetTable& " + std::string(name) + "();\n";
  out += "const vyre::AssetTable& " + std::string(name) +
         "() {\n  static constexpr vyre::AssetTable table{table_data};\n  return table;\n}\n";
  if (!space.empty()) out += "}  // namespace " + std::string(space) + "\n";
  return out;
}

}  // namespace vyre
