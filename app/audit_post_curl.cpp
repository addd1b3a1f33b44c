// The audit upload's transfer: libcurl on both forms, the Windows one cross-built from the same
// source, so both end a connection at its deadline and take a proxy by the same rules. The bare
// host[:port][/path] form is a plain connection to that host, its request line and Host line as
// typed; a proxy would need the absolute form, so that one never goes through one.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/audit_upload.hpp"
#include "app/curl_global.hpp"
#include "app/curl_platform_options.hpp"
#include "app/platform/http_response_head.hpp"

namespace vyre {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t discard_body(char* /*data*/, size_t size, size_t count, void* received) {
    // Only a glance at the answer is taken; stop after the first 128 bytes.
    auto& total = *static_cast<std::size_t*>(received);
    total += size * count;
    return total > 128 ? 0 : size * count;
}

// The answer's heads, gathered as the update check gathers them, so that a status line libcurl
// reads as HTTP/2's ends the upload as it arrives on both forms (the Windows libcurl, built
// without HTTP/2, refuses it there itself), and a head past the bound ends it too.
size_t check_head_line(char* data, size_t size, size_t count, void* head) {
    const auto added = static_cast<ResponseHeadLines*>(head)->add(std::string_view(data, size * count));
    return added ? size * count : 0;
}

int check_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag != nullptr && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

void prepare_audit_uploads() { initialize_curl_once(); }

void post_audit_record(std::string_view address, const AuditEntry& entry, const AuditUploadOptions& options,
                       const std::atomic<bool>* stop) {
    const auto started = std::chrono::steady_clock::now();
    const auto target = parse_audit_address(address);
    if (!target) return;
    prepare_audit_uploads();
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
    ResponseHeadLines head;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, target->url.c_str());
    if (target->request_target) curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target->request_target->c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    use_platform_tls_options(h);
    if (target->request_target) {
        use_no_proxy(h);
    } else if (!use_platform_proxy(h, target->url, std::min(options.connect_timeout, options.total_timeout))) {
        return;  // silent, as every failure of the upload
    }
    // One deadline for the whole upload, the proxy's look-up included.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto time_left = std::max(std::chrono::milliseconds(1), options.total_timeout - spent);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, check_head_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    (void)curl_easy_perform(h);  // fire and forget: the outcome is never reported
}

}  // namespace vyre
