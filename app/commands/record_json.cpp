/*
 * Serializes the command records into compact JSON by appending to a caller-owned string. Each
 * writer emits an opening brace, then key/value pairs in a fixed order separated by commas, then
 * the closing brace. Because of this, writers nest inside one another or repeat inside an array
 * with no intermediate buffer. The buffer is never cleared, so output always follows whatever it
 * already holds. Keys are written exactly as spelled here, including the mixed "freeBytes" and
 * "capacity_bytes" styles, so renaming one changes what every answer carries.
 */
#include "app/commands/record_json.hpp"

#include "app/commands/json_writer.hpp"

namespace vyre {

void write_vault_summary_json(const VaultSummary& s, std::string& out) {
  out += '{';
  append_json_key(out, "path");
  append_json_text(out, s.path);
  out += ',';
  append_json_key(out, "name");
  append_json_text(out, s.name);
  out += ',';
  append_json_key(out, "hidden");
  append_json_bool(out, s.hidden);
  out += ',';
  append_json_key(out, "has_hidden");
  append_json_bool(out, s.has_hidden);
  out += ',';
  append_json_key(out, "total_bytes");
  append_json_u64(out, s.total_bytes);
  out += ',';
  append_json_key(out, "used_bytes");
  append_json_u64(out, s.used_bytes);
  out += ',';
  append_json_key(out, "capacity_bytes");
  append_json_u64(out, s.capacity_bytes);
  out += ',';
  append_json_key(out, "entries");
  append_json_u64(out, s.entries);
  out += ',';
  append_json_key(out, "created_at");
  append_json_i64(out, s.created_at);
  out += ',';
  append_json_key(out, "m_cost");
  append_json_u64(out, s.m_cost);
  out += ',';
  append_json_key(out, "t_cost");
  append_json_u64(out, s.t_cost);
  out += ',';
  append_json_key(out, "p_cost");
  append_json_u64(out, s.p_cost);
  out += '}';
}

void write_hidden_info_json(const HiddenInfo& h, std::string& out) {
  out += '{';
  append_json_key(out, "reserved");
  append_json_bool(out, h.reserved);
  out += ',';
  append_json_key(out, "exists");
  append_json_bool(out, h.exists);
  out += ',';
  append_json_key(out, "capacity_bytes");
  append_json_u64(out, h.capacity_bytes);
  out += ',';
  append_json_key(out, "free_bytes");
  append_json_u64(out, h.free_bytes);
  out += '}';
}

// Nests the summary and hidden-volume objects under "info" and "hidden" by running their writers
// on the same buffer. The top-level "hidden" is therefore an object, while the summary's own
// "hidden" is a bool. The "path" and "locked" here come from VaultInfo itself, not from the
// summary.
void write_vault_info_json(const VaultInfo& v, std::string& out) {
  out += '{';
  append_json_key(out, "info");
  write_vault_summary_json(v.info, out);
  out += ',';
  append_json_key(out, "freeBytes");
  append_json_u64(out, v.free_bytes);
  out += ',';
  append_json_key(out, "hidden");
  write_hidden_info_json(v.hidden, out);
  out += ',';
  append_json_key(out, "path");
  append_json_text(out, v.path);
  out += ',';
  append_json_key(out, "locked");
  append_json_bool(out, v.locked);
  out += '}';
}

// Starts with ANSWER_BUFFER_RESERVE (128) bytes so that small answers avoid early regrowth; larger
// ones grow the string as the writers append.
std::string respond_vault_info(const VaultInfo& info) {
  std::string out;
  out.reserve(ANSWER_BUFFER_RESERVE);
  write_vault_info_json(info, out);
  return out;
}

void write_dir_item_json(const DirItem& item, std::string& out) {
  out += '{';
  append_json_key(out, "name");
  append_json_text(out, item.name);
  out += ',';
  append_json_key(out, "path");
  append_json_text(out, item.path);
  out += ',';
  append_json_key(out, "dir");
  append_json_bool(out, item.dir);
  out += ',';
  append_json_key(out, "size");
  append_json_u64(out, item.size);
  out += ',';
  append_json_key(out, "mtime");
  append_json_i64(out, item.mtime);
  out += '}';
}

// A comma goes before every element but the first, so an empty span gives "[]" and a single item
// gives "[{...}]" with no trailing comma.
void write_dir_items_json(std::span<const DirItem> items, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_dir_item_json(items[i], out);
  }
  out += ']';
}

void write_preview_result_json(const PreviewResult& p, std::string& out) {
  out += '{';
  append_json_key(out, "kind");
  append_json_text(out, p.kind);
  out += ',';
  append_json_key(out, "text");
  append_json_text(out, p.text);
  out += ',';
  append_json_key(out, "dataUrl");
  append_json_text(out, p.dataUrl);
  out += ',';
  append_json_key(out, "size");
  append_json_u64(out, p.size);
  out += ',';
  append_json_key(out, "truncated");
  append_json_bool(out, p.truncated);
  out += '}';
}

// Serves the verify report's bad list and the import result's added list; each text is escaped by
// append_json_text, the same as single text fields.
void write_text_list_json(std::span<const std::string> texts, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_text(out, texts[i]);
  }
  out += ']';
}

void write_verify_report_json(const VerifyReport& report, std::string& out) {
  out += '{';
  append_json_key(out, "files");
  append_json_u64(out, report.files);
  out += ',';
  append_json_key(out, "chunks");
  append_json_u64(out, report.chunks);
  out += ',';
  append_json_key(out, "bad");
  write_text_list_json(report.bad, out);
  out += ',';
  append_json_key(out, "ok");
  // "ok" is not stored in the report but derived here: it is true exactly when the bad list is
  // empty. For example, bad = ["a/b"] writes "bad":["a/b"],"ok":false.
  append_json_bool(out, report.bad.empty());
  out += '}';
}

void write_import_result_json(const ImportResult& result, std::string& out) {
  out += '{';
  append_json_key(out, "added");
  write_text_list_json(result.added, out);
  out += ',';
  append_json_key(out, "files");
  append_json_u64(out, result.files);
  out += ',';
  append_json_key(out, "bytes");
  append_json_u64(out, result.bytes);
  out += '}';
}

}  // namespace vyre
