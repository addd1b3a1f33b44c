/*
 * Tests the audit uploader: how a configured address becomes a target, the exact request each form
 * sends, that blank or refused addresses send nothing while the log still keeps the record, the
 * time and in-flight bounds, and proxy routing. UploadFixture puts an AuditUploader into a TestApp
 * and stores the address through the settings; append_audit then starts an upload, and settle
 * waits for the uploader to go idle before the test checks what the HttpTestServer received. The
 * proxy tests call post_audit_record directly, with an environment variable set for the scope.
 */
#include "app/audit_upload.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app_test_support.hpp"
#include "http_test_server.hpp"
#include "proxy_test_cases.hpp"
#include "scoped_environment.hpp"

namespace vyre {
namespace {

using test::HttpTestServer;
using test::TempDir;
using test::TestApp;

TEST(AuditAddress, FormsAndRefusals) {
    struct Case {
        std::string_view address;
        std::optional<AuditTarget> expected;
    };
    auto bare = [](std::string url, std::string host, std::string target) {
        return std::optional<AuditTarget>(AuditTarget{std::move(url), std::move(host), std::move(target)});
    };
    auto full = [](std::string url) { return std::optional<AuditTarget>(AuditTarget{std::move(url), {}, {}}); };
    // A port that is out of range, empty, negative or only a sign falls back to 80, while a plus
    // sign or leading zeros still parse ("h:0081" gives 81). Port 0, a user part, IPv6 forms,
    // spaces and control characters are refused.
    const Case cases[] = {
        {"audit.example", bare("http://audit.example:80/", "audit.example", "/")},
        {"audit.example:8080/in/box", bare("http://audit.example:8080/", "audit.example", "/in/box")},
        {"h/", bare("http://h:80/", "h", "/")},
        {"h/a//b?q=1", bare("http://h:80/", "h", "/a//b?q=1")},
        {"h:65536", bare("http://h:80/", "h", "/")},
        {"h:", bare("http://h:80/", "h", "/")},
        {"h:-81", bare("http://h:80/", "h", "/")},
        {"h:+81", bare("http://h:81/", "h", "/")},
        {"h:0081", bare("http://h:81/", "h", "/")},
        {"h:+", bare("http://h:80/", "h", "/")},
        {"10.0.0.1:9/x", bare("http://10.0.0.1:9/", "10.0.0.1", "/x")},
        {"http://h:1/y", full("http://h:1/y")},
        {"HTTPS://h/y", full("HTTPS://h/y")},
        {"h:0", std::nullopt},
        {"", std::nullopt},
        {"h\r\nX-Injected: 1", std::nullopt},
        {"h/a b", std::nullopt},
        {"http://h/\x01", std::nullopt},
        {"user@h", std::nullopt},
        {"[::1]:80", std::nullopt},
        {"::1", std::nullopt},
        {"ftp://h/x", bare("http://ftp:80/", "ftp", "//h/x")},  // other schemes are not special
    };
    for (const auto& c : cases) {
        // Names the address in any failure, since one loop runs every case.
        SCOPED_TRACE(std::string(c.address));
        EXPECT_EQ(parse_audit_address(c.address), c.expected);
    }
}

// Short bounds, so that a test whose server stays quiet fails in seconds.
AuditUploadOptions quick_options() {
    AuditUploadOptions options;
    options.connect_timeout = std::chrono::milliseconds(2000);
    options.total_timeout = std::chrono::milliseconds(3000);
    return options;
}

struct UploadFixture {
    explicit UploadFixture(const std::filesystem::path& dir, AuditUploadOptions options = quick_options())
        : app(dir) {
        app.context.audit_uploader = std::make_shared<AuditUploader>(options);
    }
    // Sets the address the way the application does, through the stored settings; a failed store
    // marks the test failed.
    void set_address(std::string address) {
        Settings s;
        s.audit_report_url = std::move(address);
        ASSERT_TRUE(store_settings(app.context, s).has_value());
    }
    // False means uploads were still running after 20 seconds.
    bool settle() { return app.context.audit_uploader->wait_idle(std::chrono::seconds(20)); }
    TestApp app;
};

TEST(AuditUpload, SendsTheExactRequestForTheBareForm) {
    TempDir dir;
    HttpTestServer server;
    UploadFixture f(dir.path());
    // Leading blanks and a trailing tab are trimmed, as the expected request line and Host line
    // show; the bare form's Host carries no port.
    f.set_address("  127.0.0.1:" + std::to_string(server.port()) + "/audit/in\t");
    append_audit(f.app.context, "unlock", "账本 \"A\"");
    ASSERT_TRUE(f.settle());

    const std::string body = R"({"time":1700000000,"action":"unlock","detail":"账本 \"A\""})";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "POST /audit/in HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "Connection: close\r\n"
              "\r\n" + body);
    // The length counts bytes: 61, where the body has 57 characters (账本 is six bytes).
    EXPECT_NE(server.requests()[0].find("\r\nContent-Length: 61\r\n"), std::string::npos);
}

// The url form's Host line keeps the port. The 302 answer is not followed, so the server sees one
// request only.
TEST(AuditUpload, AcceptsAnHttpUrlAndFollowsNoRedirect) {
    TempDir dir;
    HttpTestServer server(HttpTestServer::Mode::Answer,
                          "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    UploadFixture f(dir.path());
    f.set_address("http://127.0.0.1:" + std::to_string(server.port()) + "/r");
    append_audit(f.app.context, "lock", "v");
    ASSERT_TRUE(f.settle());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /r HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"))
        << requests[0];
}

TEST(AuditUpload, BlankOrRefusedAddressSendsNothing) {
    TempDir dir;
    HttpTestServer server;
    UploadFixture f(dir.path());
    // One address is only blanks and one carries a CR LF header injection; neither may open a
    // connection.
    for (std::string address : {std::string(" \xE3\x80\x80 "),
                                "127.0.0.1:" + std::to_string(server.port()) + "/x\r\nX-Evil: 1"}) {
        f.set_address(address);
        append_audit(f.app.context, "lock", "v");
    }
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(server.connections(), 0);
    // The records are in the log all the same.
    EXPECT_EQ(read_audit(f.app.context, 10).size(), 2u);
}

// The silent server accepts the connection and never answers, so settle returns true only because
// the 300 ms total bound ends the upload.
TEST(AuditUpload, GivesUpOnAServerThatNeverAnswers) {
    TempDir dir;
    HttpTestServer silent(HttpTestServer::Mode::Silent);
    AuditUploadOptions options;
    options.total_timeout = std::chrono::milliseconds(300);
    UploadFixture f(dir.path(), options);
    f.set_address("127.0.0.1:" + std::to_string(silent.port()));
    append_audit(f.app.context, "lock", "v");
    EXPECT_TRUE(f.settle());
    EXPECT_EQ(silent.connections(), 1);
}

// With max_in_flight 2, both uploads hang on the silent server for up to five minutes, so the
// third submit is refused and the uploader never goes idle within 200 ms.
TEST(AuditUpload, BoundsUploadsInFlightAndStopsThemOnDestruction) {
    HttpTestServer silent(HttpTestServer::Mode::Silent);
    AuditUploadOptions options;
    options.total_timeout = std::chrono::minutes(5);
    options.max_in_flight = 2;
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    auto uploader = std::make_unique<AuditUploader>(options);
    EXPECT_TRUE(uploader->submit(address, {1, "a", "b"}));
    EXPECT_TRUE(uploader->submit(address, {2, "a", "b"}));
    EXPECT_FALSE(uploader->submit(address, {3, "a", "b"}));
    EXPECT_FALSE(uploader->wait_idle(std::chrono::milliseconds(200)));
    uploader.reset();  // must return: the running uploads are aborted, not waited out
}

// The proxy variables serve an http:// address, as libcurl reads them on Linux; the bare form's
// request line and Host line are for its host alone, so it goes there straight, whatever they
// name. A proxy value that cannot be read ends the upload unsent, never sent direct.
TEST(AuditUpload, TakesTheProxyForAUrlAndNeverForTheBareForm) {
    HttpTestServer proxy;
    HttpTestServer direct;
    // Only the http_proxy variable is set; the url goes through it and the bare form must ignore
    // it.
    const test::ScopedEnvironment named("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    const AuditEntry record{1700000000, "lock", "v"};
    post_audit_record(test::PROXIED_AUDIT_URL, record, quick_options());
    post_audit_record("127.0.0.1:" + std::to_string(direct.port()) + std::string(test::STRAIGHT_AUDIT_PATH), record,
                      quick_options());
    test::expect_proxied_and_straight(proxy.requests(), direct.requests());

    // Each malformed proxy value must end its upload unsent.
    for (const std::string_view value : test::MALFORMED_PROXY_VALUES) {
        const test::ScopedEnvironment malformed("http_proxy", std::string(value));
        post_audit_record("http://127.0.0.1:" + std::to_string(direct.port()) + "/in", record, quick_options());
    }
    // Exactly one connection: the straight bare-form post above. None of the malformed-proxy posts
    // reached the direct server.
    EXPECT_EQ(direct.connections(), 1);
}

// A SOCKS proxy named in the variables carries the upload in the kind named, never direct: the
// Windows form takes the same kinds from the system's settings.
TEST(AuditUpload, GoesThroughASocksProxyInTheKindNamed) {
    HttpTestServer direct;
    const std::string target = "127.0.0.1:" + std::to_string(direct.port());
    const AuditEntry record{1700000000, "lock", "v"};
    // Each scheme maps to the SOCKS request the proxy reports: "socks" is read as socks4 and
    // "socks5h" as socks5.
    const struct {
        const char* scheme;
        const char* request;
    } cases[] = {{"socks4", "socks4"}, {"socks", "socks4"}, {"socks5", "socks5"}, {"socks5h", "socks5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        // A fresh proxy per case, so socks_requests holds this case's request alone.
        HttpTestServer proxy(HttpTestServer::Mode::Socks);
        const test::ScopedEnvironment named("http_proxy",
                                            std::string(c.scheme) + "://127.0.0.1:" + std::to_string(proxy.port()));
        post_audit_record("http://" + target + "/in", record, quick_options());
        EXPECT_EQ(proxy.socks_requests(), std::vector<std::string>{std::string(c.request) + " " + target});
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_TRUE(proxy.requests()[0].starts_with("POST /in HTTP/1.1\r\n")) << proxy.requests()[0];
    }
    // No case may fall back to reaching the target directly.
    EXPECT_EQ(direct.connections(), 0);
}

}  // namespace
}  // namespace vyre
