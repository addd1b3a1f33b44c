/*
 * Turns a failed WinHTTP exchange into the message a user reads, from the error code, the
 * secure-failure flags and how far the exchange got. winhttp_error_text switches on the code.
 * Timeouts go to deadline_text, whose wording follows the stage reached. Certificate failures go
 * to certificate_problem, which reduces flag bits to one message. A host-name mismatch is worded
 * by host_mismatch, since its text names the host.
 */
#ifdef _WIN32

#include "app/platform/winhttp_error_text_win32.hpp"

#include <windows.h>
#include <winhttp.h>

namespace vyre::win32 {
namespace {

// What the system found wrong with the server's certificate, most telling first.
const char* certificate_problem(unsigned long flags) {
  // Bits are tested in a fixed order, so several flags yield the first match, e.g. REVOKED
  // together with CERT_DATE_INVALID gives the revoked text.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "SSL certificate problem: certificate revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "SSL certificate problem: unable to get local issuer certificate";
  // Reached only when neither flag above is set; winhttp_error_text checks that same case first
  // and words it with host_mismatch.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return nullptr;  // names the host: see below
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
    return "SSL certificate problem: certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)
    return "SSL certificate problem: certificate is not meant for a server";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "SSL certificate problem: invalid certificate";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "SSL certificate revocation check failed";
  // No recognised flag, zero included, falls back to a generic channel failure.
  return "SSL connect error: secure channel failure";
}

std::string host_mismatch(std::string_view host) {
  return "SSL: no alternative certificate subject name matches target host name '" + std::string(host) + "'";
}

}  // namespace

std::string deadline_text(const ExchangeStage& stage) {
  // E.g. 1500 ms elapsed with the name resolved but no connection gives "Connection timed out
  // after 1500 milliseconds".
  const std::string after = " after " + std::to_string(stage.elapsed.count()) + " milliseconds";
  if (!stage.name_resolved) return "Resolving timed out" + after;
  if (!stage.connected) return "Connection timed out" + after;
  // Once connected, the bytes read are named: 100 of 400 gives "...with 100 out of 400 bytes
  // received", and with no known length "...with 100 bytes received".
  std::string text = "Operation timed out" + after + " with " + std::to_string(stage.body_received);
  if (stage.body_length) text += " out of " + std::to_string(*stage.body_length);
  return text + " bytes received";
}

std::string winhttp_error_text(unsigned long code, unsigned long secure_flags, const ExchangeStage& stage) {
  // Wine's WinHTTP passes on the socket's own error codes for some of these.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return deadline_text(stage);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + std::string(stage.host);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      // E.g. host example.org, port 443, 2000 ms gives "Failed to connect to example.org port 443
      // after 2000 ms: Couldn't connect to server".
      return "Failed to connect to " + std::string(stage.host) + " port " + std::to_string(stage.port) + " after " +
             std::to_string(stage.elapsed.count()) + " ms: Couldn't connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      // Only a known length with bytes still owed marks a body cut short: 1000 announced and 600
      // read gives "transfer closed with 400 bytes remaining to read".
      if (stage.body_length && stage.body_received < *stage.body_length)
        return "transfer closed with " + std::to_string(*stage.body_length - stage.body_received) +
               " bytes remaining to read";
      return "Connection reset by the server";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Weird server reply";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "Redirect refused";
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "Server reply headers too large";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "SSL connect error: the server asks for a client certificate";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return host_mismatch(stage.host);
    // Each specific certificate code passes its single flag to certificate_problem, so it shares
    // the wording used for flag bits.
    case ERROR_WINHTTP_SECURE_INVALID_CA: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // A name mismatch is named only when no more telling flag, revoked or unknown issuer, is
      // also set, matching certificate_problem's order.
      if ((secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) &&
          !(secure_flags & (WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)))
        return host_mismatch(stage.host);
      return certificate_problem(secure_flags);
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "Operation cancelled";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Out of memory";
    // Codes not listed keep their number in the text, so they can still be looked up.
    default: return "Network failure (WinHTTP error " + std::to_string(code) + ")";
  }
}

}  // namespace vyre::win32

#endif  // _WIN32
