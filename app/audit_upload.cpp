#include "app/audit_upload.hpp"

#include "app/ascii_text.hpp"

#include <charconv>
#include <mutex>

namespace vyre {
namespace {

bool has_control_or_blank(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Space, the C0 controls and DEL count; bytes from 0x80 upward pass.
        if (b <= 0x20 || b == 0x7F) return true;
    }
    return false;
}

// A bare host must stay a host name or IPv4 address for libcurl: nothing that a URL parser would
// read as user info, port, path, query or fragment.
bool is_plain_host(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// An unsigned 16-bit port: an optional '+', then digits (leading zeros allowed), at most 65535.
std::uint16_t parse_port(std::string_view text) {
    // A lone "+" or an empty port, as in "host:", becomes 80. "99999" passes 65535 at its fifth
    // digit and also falls back to 80, while "0" and "+000" give 0, which the caller refuses.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return DEFAULT_AUDIT_PORT;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return DEFAULT_AUDIT_PORT;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The check follows each digit, so value never exceeds 65535 * 10 + 9 and the uint32
        // cannot overflow.
        if (value > 65535) return DEFAULT_AUDIT_PORT;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

struct AuditUploader::Upload {
    std::thread thread;
    // The thread sets this itself, under mutex_, as the last thing it does with its Upload.
    std::atomic<bool> done{false};
};

std::optional<AuditTarget> parse_audit_address(std::string_view address) {
    // The blank check runs before the scheme test, so a URL with a space is refused too.
    if (address.empty() || has_control_or_blank(address)) return std::nullopt;
    if (starts_with_ascii_nocase(address, "http://") || starts_with_ascii_nocase(address, "https://")) {
        return AuditTarget{.url = std::string(address), .host_header = std::nullopt, .request_target = std::nullopt};
    }
    const std::size_t slash = address.find('/');
    const std::string_view authority = address.substr(0, slash);
    std::string path = "/";
    if (slash != std::string_view::npos) path += address.substr(slash + 1);
    std::string_view host = authority;
    std::uint16_t port = DEFAULT_AUDIT_PORT;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = parse_port(authority.substr(colon + 1));
    }
    if (!is_plain_host(host) || port == 0) return std::nullopt;
    return AuditTarget{.url = "http://" + std::string(host) + ":" + std::to_string(port) + "/",
                       .host_header = std::string(host),
                       .request_target = std::move(path)};
}

AuditUploader::AuditUploader(AuditUploadOptions options) : options_(options) { prepare_audit_uploads(); }

AuditUploader::~AuditUploader() {
    // Set first, so a submit that takes the lock afterwards is refused and running transfers see
    // their stop flag.
    stopping_.store(true);
    std::list<std::unique_ptr<Upload>> uploads;
    {
        std::lock_guard hold(mutex_);
        // The joins happen outside the lock because each thread locks mutex_ at its end; joining
        // while holding the lock would deadlock.
        uploads.swap(uploads_);
    }
    for (auto& upload : uploads) {
        if (upload->thread.joinable()) upload->thread.join();
    }
}

void AuditUploader::reap_finished_locked() {
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        if ((*it)->done.load()) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = uploads_.erase(it);
        } else {
            ++it;
        }
    }
}

bool AuditUploader::submit(std::string address, AuditEntry entry) {
    std::lock_guard hold(mutex_);
    if (stopping_.load()) return false;
    reap_finished_locked();
    if (running_ >= options_.max_in_flight) return false;
    auto upload = std::make_unique<Upload>();
    // The thread gets a raw pointer because the Upload keeps its address after the unique_ptr
    // moves into uploads_, and it is erased only after its join.
    Upload* slot = upload.get();
    try {
        upload->thread = std::thread([this, slot, address = std::move(address), entry = std::move(entry)] {
            post_audit_record(address, entry, options_, &stopping_);
            std::lock_guard finish(mutex_);
            --running_;
            slot->done.store(true);
            idle_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;  // no thread: the record stays in the log only
    }
    // The count rises after the thread exists but still under mutex_, so the thread's decrement,
    // which needs that lock, cannot come first.
    ++running_;
    uploads_.push_back(std::move(upload));
    return true;
}

bool AuditUploader::wait_idle(std::chrono::milliseconds deadline) {
    std::unique_lock hold(mutex_);
    // False when the deadline passes with uploads still running.
    return idle_.wait_for(hold, deadline, [this] { return running_ == 0; });
}

}  // namespace vyre
