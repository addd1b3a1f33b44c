// The JSON forms of the records the commands answer with: compact, keys in the records' own
// order, written into one growing buffer.
// Thread-safety: pure functions over the caller's buffer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/vault_info.hpp"
#include "core/import.hpp"
#include "core/listing.hpp"
#include "core/preview.hpp"
#include "core/vault.hpp"
#include "core/verify.hpp"

namespace vyre {

// Room the answer buffer starts with.
inline constexpr std::size_t ANSWER_BUFFER_RESERVE = 128;

void write_vault_summary_json(const VaultSummary& summary, std::string& out);
void write_hidden_info_json(const HiddenInfo& hidden, std::string& out);
void write_vault_info_json(const VaultInfo& info, std::string& out);
// The answer of "create_vault", "unlock_vault" and "current_vault".
std::string respond_vault_info(const VaultInfo& info);

void write_dir_item_json(const DirItem& item, std::string& out);
void write_dir_items_json(std::span<const DirItem> items, std::string& out);

void write_preview_result_json(const PreviewResult& preview, std::string& out);

void write_verify_report_json(const VerifyReport& report, std::string& out);
void write_import_result_json(const ImportResult& result, std::string& out);

// A JSON array of texts.
void write_text_list_json(std::span<const std::string> texts, std::string& out);

}  // namespace vyre
