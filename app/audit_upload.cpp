#include "app/audit_upload.hpp"

#include "app/ascii_text.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

namespace vyre {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_control_or_blank(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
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
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return DEFAULT_AUDIT_PORT;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return DEFAULT_AUDIT_PORT;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return DEFAULT_AUDIT_PORT;
    }
    return static_cast<std::uint16_t>(value);
}

size_t discard_body(char* /*data*/, size_t size, size_t count, void* received) {
    // Only a glance at the answer is taken; stop after the first 128 bytes.
    auto& total = *static_cast<std::size_t*>(received);
    total += size * count;
    return total > 128 ? 0 : size * count;
}

int check_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag != nullptr && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

struct AuditUploader::Upload {
    std::thread thread;
    std::atomic<bool> done{false};
};

std::optional<AuditTarget> parse_audit_address(std::string_view address) {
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

void post_audit_record(std::string_view address, const AuditEntry& entry, const AuditUploadOptions& options,
                       const std::atomic<bool>* stop) {
    const auto target = parse_audit_address(address);
    if (!target) return;
    ensure_curl_initialised();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) return;

    std::string body;
    body.reserve(128);
    write_audit_record_json(entry, body);

    curl_slist* raw = nullptr;
    auto add_header = [&raw](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(raw, line.c_str())) raw = grown;
    };
    if (target->host_header) add_header("Host: " + *target->host_header);
    add_header("Content-Type: application/json");
    add_header("Content-Length: " + std::to_string(body.size()));
    add_header("Connection: close");
    add_header("Accept:");  // no headers beyond the record's own
    add_header("Expect:");
    std::unique_ptr<curl_slist, CurlListDeleter> headers(raw);

    std::size_t received = 0;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, target->url.c_str());
    if (target->request_target) curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target->request_target->c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    (void)curl_easy_perform(h);  // fire and forget: the outcome is never reported
}

AuditUploader::AuditUploader(AuditUploadOptions options) : options_(options) { ensure_curl_initialised(); }

AuditUploader::~AuditUploader() {
    stopping_.store(true);
    std::list<std::unique_ptr<Upload>> uploads;
    {
        std::lock_guard hold(mutex_);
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
    ++running_;
    uploads_.push_back(std::move(upload));
    return true;
}

bool AuditUploader::wait_idle(std::chrono::milliseconds deadline) {
    std::unique_lock hold(mutex_);
    return idle_.wait_for(hold, deadline, [this] { return running_ == 0; });
}

}  // namespace vyre
