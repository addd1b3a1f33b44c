#ifdef _WIN32

#include "app/platform/winhttp_transfer_win32.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/platform/http_response_head.hpp"
#include "app/platform/http_url_win32.hpp"
#include "app/platform/win32_text.hpp"
#include "app/platform/winhttp_error_text_win32.hpp"

namespace vyre::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  explicit operator bool() const { return handle != nullptr; }
};

// What WinHTTP reports about one request handle's asynchronous calls. WinHTTP holds a share of it
// from the handle's opening until the handle's closing notification, which may come long after
// the exchange gave up on a call that had not come back; so the buffers WinHTTP reads from and
// writes into live here too.
struct RequestEvents {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned completions = 0;  // calls finished, either way
  DWORD error = 0;           // of the last call that failed
  DWORD bytes_read = 0;      // by the last read
  DWORD bytes_available = 0; // found by the last query
  DWORD secure_flags = 0;
  bool name_resolved = false;
  bool sending = false;      // connected, the TLS handshake done
  std::string body;
  std::array<char, 16384> buffer{};
};
using EventsShare = std::shared_ptr<RequestEvents>;

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session and the connection carry none
  auto* share = reinterpret_cast<EventsShare*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;  // the last notification of the handle
    return;
  }
  RequestEvents& events = **share;
  std::lock_guard hold(events.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED: events.name_resolved = true; break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: events.name_resolved = events.sending = true; break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) events.secure_flags |= *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: ++events.completions; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      events.bytes_read = length;
      ++events.completions;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      events.bytes_available = info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
      ++events.completions;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      events.error = info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                                     : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
      ++events.completions;
      break;
    default: return;
  }
  events.changed.notify_all();
}

constexpr DWORD NOTIFICATIONS = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_RESOLVE_NAME |
                                WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::string wide_header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

bool is_followed_redirect(DWORD status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The system's proxy as a Windows user expects it: automatic proxy (WPAD, configuration scripts,
// the user's settings) where the system offers it (Windows 8.1 and later); before that the
// proxy the user named in the Internet options.
HINTERNET open_session(const wchar_t* agent) {
  HINTERNET session =
      WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return session;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&user) && user.lpszProxy != nullptr)
    session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
                          user.lpszProxyBypass ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  else
    session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  const DWORD error = GetLastError();
  for (wchar_t* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass})
    if (text != nullptr) GlobalFree(text);
  SetLastError(error);
  return session;
}

struct HopResult {
  HttpAnswer answer;
  std::optional<std::string> location;  // a redirect to follow
};

class Transfer {
 public:
  explicit Transfer(const HttpExchange& spec)
      : spec_(spec), deadline_(Clock::now() + spec.total_timeout), hop_start_(Clock::now()) {}

  std::expected<HttpAnswer, HttpFailure> run() {
    const std::wstring agent = spec_.user_agent ? widen(*spec_.user_agent) : std::wstring();
    InternetHandle session(open_session(spec_.user_agent ? agent.c_str() : nullptr));
    if (!session) return failure(GetLastError());
    if (WinHttpSetStatusCallback(session.handle, on_request_status, NOTIFICATIONS, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return failure(GetLastError());
    std::string url = spec_.url;
    for (int redirects = 0;; ++redirects) {
      auto parsed = parse_http_url(url);
      if (!parsed) return text_failure(parsed.error());
      const bool https = parsed->scheme == "https";
      if (https ? !spec_.allow_https : !spec_.allow_http)
        return text_failure("Protocol \"" + parsed->scheme + "\" not supported or disabled in libcurl");
      auto hop = run_hop(session.handle, *parsed);
      if (!hop) return std::unexpected(std::move(hop.error()));
      if (!hop->location) return std::move(hop->answer);
      if (redirects == spec_.max_redirects)
        return text_failure("Maximum (" + std::to_string(spec_.max_redirects) + ") redirects followed");
      url = redirect_url(*parsed, *hop->location);
    }
  }

 private:
  enum class Outcome { done, deadline, stopped };

  bool stopped() const { return spec_.stop != nullptr && spec_.stop->load(std::memory_order_relaxed); }

  std::unexpected<HttpFailure> text_failure(std::string detail) const {
    return std::unexpected(HttpFailure{.detail = std::move(detail)});
  }
  std::unexpected<HttpFailure> failure(DWORD code, DWORD secure_flags = 0) {
    stage_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop_start_);
    return text_failure(winhttp_error_text(code, secure_flags, stage_));
  }
  std::unexpected<HttpFailure> ended(Outcome outcome) {
    if (outcome == Outcome::stopped) return text_failure("stopped");
    stage_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop_start_);
    return text_failure(deadline_text(stage_));
  }

  // A chunked body whose connection failed before its last chunk, in the Linux form's words.
  std::unexpected<HttpFailure> read_failure(DWORD code, bool chunked) {
    if (chunked && (code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
                    code == WSAECONNRESET || code == WSAECONNABORTED))
      return text_failure(std::string(CHUNKED_CUT_TEXT));
    return failure(code);
  }

  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
  }

  // Waits for the request's call number `call` to finish, within the connection's time until the
  // request is on its way and the exchange's after.
  Outcome wait_for(RequestEvents& events, unsigned call) {
    std::unique_lock hold(events.mutex);
    for (;;) {
      stage_.name_resolved = events.name_resolved;
      stage_.connected = events.sending;
      if (events.completions >= call) return Outcome::done;
      if (stopped()) return Outcome::stopped;
      const Clock::time_point limit = events.sending ? deadline_ : std::min(deadline_, connect_deadline_);
      const Clock::time_point now = Clock::now();
      if (now >= limit) return Outcome::deadline;
      // The stop flag has no way to wake this wait, so it is looked at every tenth of a second.
      events.changed.wait_until(hold, spec_.stop != nullptr ? std::min(limit, now + 100ms) : limit);
    }
  }

  // Starts one asynchronous call and waits for it; the system's error code when it failed.
  template <class Start>
  std::expected<DWORD, Outcome> call(RequestEvents& events, Start start) {
    unsigned call_number = 0;
    {
      std::lock_guard hold(events.mutex);
      events.error = 0;
      call_number = events.completions + 1;
    }
    if (!start()) {
      const DWORD error = GetLastError();
      return error != 0 ? error : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
    }
    const Outcome outcome = wait_for(events, call_number);
    if (outcome != Outcome::done) return std::unexpected(outcome);
    std::lock_guard hold(events.mutex);
    return events.error;
  }

  std::expected<HopResult, HttpFailure> run_hop(HINTERNET session, const HttpUrl& url) {
    hop_start_ = Clock::now();
    connect_deadline_ = std::min(deadline_, hop_start_ + spec_.connect_timeout);
    stage_ = ExchangeStage{.host = url.host, .port = url.port};
    if (url.port == 0) return failure(ERROR_WINHTTP_CANNOT_CONNECT);  // the system would take port 0 as the default
    if (stopped()) return ended(Outcome::stopped);
    if (Clock::now() >= deadline_) return ended(Outcome::deadline);

    const bool https = url.scheme == "https";
    InternetHandle connection(WinHttpConnect(session, widen(url.host).c_str(), url.port, 0));
    if (!connection) return failure(GetLastError());
    const std::wstring method = widen(spec_.method);
    const std::wstring target = widen(url.target);
    const DWORD flags = (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    InternetHandle request(WinHttpOpenRequest(connection.handle, method.c_str(), target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return failure(GetLastError());

    auto events = std::make_shared<RequestEvents>();
    events->body = spec_.body;
    auto* share = new EventsShare(events);
    auto context = reinterpret_cast<DWORD_PTR>(share);
    if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const DWORD error = GetLastError();
      delete share;
      return failure(error);
    }
    // The system's own limits, each at most the time left, end its work soon after the deadline
    // where it honours them; redirects are followed here, so every hop is counted and checked.
    const int connect_ms = static_cast<int>(std::min<long long>(spec_.connect_timeout.count(), remaining_ms()));
    if (!WinHttpSetTimeouts(request.handle, remaining_ms(), connect_ms, remaining_ms(), remaining_ms()) ||
        !set_dword(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(remaining_ms())) ||
        !set_dword(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS))
      return failure(GetLastError());
    // Where the system has this bound (Wine has not), a larger head ends the exchange early.
    (void)set_dword(request.handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE,
                    static_cast<DWORD>(MAX_RESPONSE_HEAD_BYTES));
    for (const std::string& line : spec_.headers) {
      const std::wstring wide = widen(line);
      if (!WinHttpAddRequestHeaders(request.handle, wide.c_str(), static_cast<DWORD>(wide.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return failure(GetLastError());
    }

    const auto body_size = static_cast<DWORD>(events->body.size());
    void* body = body_size == 0 ? WINHTTP_NO_REQUEST_DATA : events->body.data();
    auto sent = call(*events, [&] {
      return WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, context);
    });
    if (!sent) return ended(sent.error());
    if (*sent != 0) return failure(*sent, events->secure_flags);
    auto received = call(*events, [&] { return WinHttpReceiveResponse(request.handle, nullptr); });
    if (!received) return ended(received.error());
    if (*received != 0) return failure(*received, events->secure_flags);

    HopResult result;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
      return failure(GetLastError());
    result.answer.status = status;
    // WinHTTP lets through heads that libcurl refuses, and some that both take though their
    // framing is ambiguous; every hop's head is held to what the Linux form checks.
    const auto framing = check_response_head(wide_header(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    if (!framing) return text_failure(framing.error());
    if (spec_.max_redirects > 0 && is_followed_redirect(status)) {
      std::string location = wide_header(request.handle, WINHTTP_QUERY_LOCATION);
      if (!location.empty()) {
        result.location = std::move(location);
        return result;
      }
    }
    if (spec_.method == "HEAD" || status < 200 || status == 204 || status == 304) return result;

    if (!framing->chunked) stage_.body_length = framing->content_length;
    // An announced length past the cap is refused before any of the body is read, in the words
    // the Linux form gives for it.
    if (stage_.body_length && *stage_.body_length > spec_.max_reply_bytes)
      return text_failure("Maximum file size exceeded");
    for (;;) {
      // What has come is asked for first and then read, never more: a read asking for more than
      // has come may wait for all of it (Wine's does), past the deadline. Each wait of the
      // system's own is bounded by the time left (Wine applies only these timeouts to a socket
      // already open).
      const int left = remaining_ms();
      if (!WinHttpSetTimeouts(request.handle, left, left, left, left)) return failure(GetLastError());
      auto queried = call(*events, [&] { return WinHttpQueryDataAvailable(request.handle, nullptr); });
      if (!queried) return ended(queried.error());
      if (*queried != 0) return read_failure(*queried, framing->chunked);
      DWORD available = 0;
      {
        std::lock_guard hold(events->mutex);
        available = events->bytes_available;
      }
      if (available == 0) break;
      const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, events->buffer.size()));
      auto read = call(*events, [&] {
        return WinHttpReadData(request.handle, events->buffer.data(), wanted, nullptr);
      });
      if (!read) return ended(read.error());
      if (*read != 0) return read_failure(*read, framing->chunked);
      DWORD got = 0;
      {
        std::lock_guard hold(events->mutex);
        got = events->bytes_read;
      }
      if (got == 0) break;
      if (result.answer.body.size() + got > spec_.max_reply_bytes)
        return std::unexpected(HttpFailure{.too_large = true, .detail = "Maximum file size exceeded"});
      result.answer.body.append(events->buffer.data(), got);
      stage_.body_received = result.answer.body.size();
    }
    // The server closed the connection before the whole answer it announced had come.
    if (stage_.body_length && stage_.body_received < *stage_.body_length)
      return text_failure("transfer closed with " + std::to_string(*stage_.body_length - stage_.body_received) +
                          " bytes remaining to read");
    return result;
  }

  const HttpExchange& spec_;
  const Clock::time_point deadline_;
  Clock::time_point hop_start_;
  Clock::time_point connect_deadline_;
  ExchangeStage stage_;
};

}  // namespace

std::expected<HttpAnswer, HttpFailure> http_exchange(const HttpExchange& exchange) {
  return Transfer(exchange).run();
}

}  // namespace vyre::win32

#endif  // _WIN32
