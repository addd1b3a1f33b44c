// Audit upload: one HTTP POST of an audit record to the user's address, fire-and-forget.
// Thread-safety: AuditUploader::submit may be called from any thread; its destructor stops and
// joins the uploads still running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/audit_log.hpp"

namespace vyre {

inline constexpr std::uint16_t DEFAULT_AUDIT_PORT = 80;

struct AuditUploadOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{10000};
    std::size_t max_in_flight = 8;  // records beyond this are dropped, never queued
};

// Where a record goes: `url` for the HTTP library; for the bare form also the Host line (the host alone,
// never the port) and the request-line target (the path exactly as typed).
struct AuditTarget {
    std::string url;
    std::optional<std::string> host_header;
    std::optional<std::string> request_target;
    bool operator==(const AuditTarget&) const = default;
};

// "http://..." and "https://..." are taken as URLs; anything else as host[:port][/path] (the last
// ':' of the authority splits off the port; a malformed port means 80). Refused: control
// characters or blanks anywhere, a host that is not a plain name or IPv4 address, port 0.
std::optional<AuditTarget> parse_audit_address(std::string_view address);

// Readies the HTTP library once, before any upload thread starts.
void prepare_audit_uploads();

// The whole upload (libcurl on both forms, audit_post_curl.cpp): POST the record's JSON
// (Content-Type application/json, Connection: close), no redirects, TLS peers verified, the answer
// ignored, the connection closed at the options' deadline. An http:// or https:// address goes
// through the proxy the platform names (curl_platform_options.hpp); the bare form always goes
// straight to its host. Every failure is silent. `stop` (may be null) aborts a transfer in
// progress when set.
void post_audit_record(std::string_view address, const AuditEntry& entry,
                       const AuditUploadOptions& options, const std::atomic<bool>* stop = nullptr);

// Runs each upload on a thread of its own, at most `max_in_flight` at once.
class AuditUploader {
public:
    explicit AuditUploader(AuditUploadOptions options = {});
    ~AuditUploader();
    AuditUploader(const AuditUploader&) = delete;
    AuditUploader& operator=(const AuditUploader&) = delete;

    // Starts the upload and returns at once; false when it was dropped (too many in flight, or the
    // thread could not be started).
    bool submit(std::string address, AuditEntry entry);

    // Waits until no upload runs or the deadline passes; true when idle. For tests and shutdown.
    bool wait_idle(std::chrono::milliseconds deadline);

private:
    struct Upload;
    void reap_finished_locked();

    AuditUploadOptions options_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::list<std::unique_ptr<Upload>> uploads_;
};

}  // namespace vyre
