#include "app/audit_log.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "app/json_text.hpp"
#include "app_test_support.hpp"

namespace vyre {
namespace {

using test::read_text;
using test::TempDir;
using test::TestApp;
using test::write_text;

// Holds the process's file-size limit at `bytes` for a scope: a write past it is cut short, as on
// a disk that fills up mid-write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_signal_)(int);
};

std::string json_of(const AuditEntry& e) {
    std::string out;
    write_audit_record_json(e, out);
    return out;
}

TEST(AuditRecordJson, EscapesByteForByte) {
    EXPECT_EQ(json_of({1700000000, "delete", "a\"b\\c\nd"}),
              R"({"time":1700000000,"action":"delete","detail":"a\"b\\c\nd"})");
    EXPECT_EQ(json_of({-5, "x", std::string("\x01\x08\x09\x0c\x0d\x1f\x7f/") + "账本"}),
              "{\"time\":-5,\"action\":\"x\",\"detail\":\"\\u0001\\b\\t\\f\\r\\u001f\x7f/账本\"}");
    EXPECT_EQ(json_of({0, "", ""}), R"({"time":0,"action":"","detail":""})");
}

// Lines in the form the log is written in, and lines a byte or two away from it, read alike with
// a blank before them (which only the general JSON reader takes): the log's own form is read
// without it.
TEST(AuditRecordJson, TheWrittenFormReadsAsAnyRecordDoes) {
    using Read = std::optional<AuditEntry>;
    const std::string eighteen = "123456789012345678";
    const std::pair<std::string, Read> cases[] = {
        {R"({"time":0,"action":"","detail":""})", AuditEntry{0, "", ""}},
        {R"({"time":1700000000,"action":"unlock","detail":"账本 · 5 字节"})", AuditEntry{1700000000, "unlock", "账本 · 5 字节"}},
        {R"({"time":)" + eighteen + R"(,"action":"a","detail":"d"})", AuditEntry{123456789012345678, "a", "d"}},
        {R"({"time":-)" + eighteen + R"(,"action":"a","detail":"d"})", AuditEntry{-123456789012345678, "a", "d"}},
        {R"({"time":9223372036854775807,"action":"a","detail":"d"})", AuditEntry{INT64_MAX, "a", "d"}},
        {R"({"time":-9223372036854775808,"action":"a","detail":"d"})", AuditEntry{INT64_MIN, "a", "d"}},
        {R"({"time":9223372036854775808,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":5,"action":"a\"b\\c\n\u00e9","detail":"d"})", AuditEntry{5, "a\"b\\c\n\u00e9", "d"}},
        {"{\"time\":5,\"action\":\"\x7f\",\"detail\":\"\xf4\x8f\xbf\xbf\"}", AuditEntry{5, "\x7f", "\xf4\x8f\xbf\xbf"}},
        {R"({"time":5,"action":"a","detail":"d","extra":[1]})", AuditEntry{5, "a", "d"}},
        {R"({"time":-0,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":01,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":-,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":1.0,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":1e3,"action":"a","detail":"d"})", std::nullopt},
        {R"({"time":5,"action":"a","detail":"d","time":6})", std::nullopt},
        {R"({"time":5,"action":"a","detail":"d"b"})", std::nullopt},
        {R"({"time":5,"action":"a","detail":"d}")", std::nullopt},
        {R"({"time":5,"action":"a","detail":"d"}})", std::nullopt},
        {R"({"time":5,"action":5,"detail":"d"})", std::nullopt},
        {"{\"time\":5,\"action\":\"a\tb\",\"detail\":\"d\"}", std::nullopt},
        {"{\"time\":5,\"action\":\"a\",\"detail\":\"\xc0\xaf\"}", std::nullopt},
        {"{\"time\":5,\"action\":\"a\",\"detail\":\"\xed\xa0\x80\"}", std::nullopt},
        {"{\"time\":5,\"action\":\"a\",\"detail\":\"\xf4\x90\x80\x80\"}", std::nullopt},
        {"{\"time\":5,\"action\":\"a\",\"detail\":\"\xe8\xb4\"}", std::nullopt},
    };
    for (const auto& [line, read] : cases) {
        EXPECT_EQ(parse_audit_line(line), read) << line;
        EXPECT_EQ(parse_audit_line(" " + line), read) << line;
    }
}

TEST(AuditLog, AppendWritesOneLinePerRecord) {
    test::UmaskFor permissive(022);
    TempDir dir;
    TestApp app(dir.path());
    app.context.audit_uploader = nullptr;
    append_audit(app.context, "unlock", "账本");
    append_audit(app.context, "delete", "a\\b\n");
    EXPECT_EQ(read_text(app.data / "audit.jsonl"),
              "{\"time\":1700000000,\"action\":\"unlock\",\"detail\":\"账本\"}\n"
              "{\"time\":1700000000,\"action\":\"delete\",\"detail\":\"a\\\\b\\n\"}\n");
    // The log names vaults and deleted paths: the owner's alone, like its folder.
    EXPECT_EQ(test::mode_of(app.data / "audit.jsonl"), 0600u);
    EXPECT_EQ(test::mode_of(app.data), 0700u);
}

TEST(AuditLog, ReaderSkipsBadLinesAndReturnsNewestFirst) {
    TempDir dir;
    TestApp app(dir.path());
    write_text(app.data / "audit.jsonl",
               "{\"time\":1,\"action\":\"a\",\"detail\":\"first\"}\n"
               "\n"
               "   \n"
               "{\"time\":2,\"action\":\"a\"\n"
               "{\"time\":3,\"action\":\"a\",\"detail\":\"d\",\"time\":4}\n"
               "{\"time\":1.5,\"action\":\"a\",\"detail\":\"d\"}\n"
               "{\"time\":-0,\"action\":\"a\",\"detail\":\"d\"}\n"
               "{\"time\":9223372036854775808,\"action\":\"a\",\"detail\":\"d\"}\n"
               "{\"time\":5,\"action\":\"a\",\"detail\":\"bad \xff utf8\"}\n"
               "[6,\"a\"]\n"
               "[7,\"a\",\"d\",\"e\"]\n"
               "{\"time\":5,\"action\":\"a\",\"detail\":\"d\"} x\n"
               "[8,\"arr\",\"d\"]\n"
               "\xEF\xBB\xBF[8,\"bom\",\"d\"]\n"
               "[8,\"deep\",\"d\"," + std::string(MAX_JSON_NESTING, '[') + std::string(MAX_JSON_NESTING, ']') + "]\n" +
               "{\"time\":9,\"action\":\"a\",\"detail\":\"d\",\"x\":{\"time\":1,\"time\":2}}\n"
               "  {\"detail\":\"crlf\",\"extra\":[1,{}],\"action\":\"a\",\"time\":-9}  \r\n"
               "{\"time\":10,\"action\":\"a\",\"detail\":\"last, no line feed\"}");
    const auto all = read_audit(app.context, 100);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (AuditEntry{10, "a", "last, no line feed"}));
    EXPECT_EQ(all[1], (AuditEntry{-9, "a", "crlf"}));
    EXPECT_EQ(all[2], (AuditEntry{9, "a", "d"}));  // a key repeated below the record is its own
    EXPECT_EQ(all[3], (AuditEntry{8, "arr", "d"}));
    EXPECT_EQ(all[4], (AuditEntry{1, "a", "first"}));
    EXPECT_EQ(json_of(all[1]), R"({"time":-9,"action":"a","detail":"crlf"})");

    EXPECT_EQ(read_audit(app.context, 2).size(), 2u);
    const auto zero = read_audit(app.context, 0);
    ASSERT_EQ(zero.size(), 1u);  // the limit is tested only after a record was added
    EXPECT_EQ(zero[0].time, 10);
}

TEST(AuditLog, ARecordCutShortCostsOnlyItself) {
    TempDir dir;
    TestApp app(dir.path());
    app.context.audit_uploader = nullptr;
    const auto log = app.data / "audit.jsonl";
    append_audit(app.context, "unlock", "a");
    const std::string before = read_text(log);
    {
        FileSizeLimit full(before.size() + 10);
        append_audit(app.context, "lock", "a");
    }
    ASSERT_EQ(read_text(log).size(), before.size() + 10);  // the cut record, without its line feed
    append_audit(app.context, "unlock", "b");
    append_audit(app.context, "lock", "b");

    const auto t = test::TEST_WALL_SECONDS;
    EXPECT_EQ(read_audit(app.context, 10),
              (std::vector<AuditEntry>{{t, "lock", "b"}, {t, "unlock", "b"}, {t, "unlock", "a"}}));
    // One line feed closes the cut line; later records follow as usual.
    EXPECT_EQ(read_text(log), before + R"({"time":17)" + "\n" + json_of({t, "unlock", "b"}) + "\n" +
                                  json_of({t, "lock", "b"}) + "\n");
}

// A log far past any size that could be read whole still shows its newest records, read from its
// end, and is walked back to its first record: lines that are no record, a line cut short and a
// record too long to be one of ours are passed over.
TEST(AuditLog, ALongLogIsReadFromItsEnd) {
    TempDir dir;
    TestApp app(dir.path());
    const AuditEntry first{1, "create_vault", "a（16 MB）"};
    const AuditEntry unlock{103, "unlock", "a"};
    const AuditEntry lock{104, "lock", "a"};
    const std::string noise(64 * 1024 - 1, 'z');
    std::string log = json_of(first) + "\n";
    log.reserve((std::size_t{65} << 20) + 2 * MAX_AUDIT_LINE_BYTES);
    while (log.size() < (std::size_t{65} << 20)) log += noise + "\n";
    log += json_of({101, "import", std::string(MAX_AUDIT_LINE_BYTES, 'y')}) + "\n";
    log += "{\"time\":102,\"action\":\"unl\n";
    log += json_of(unlock) + "\n" + json_of(lock);  // the newest line without its line feed yet
    write_text(app.data / "audit.jsonl", log);
    log = {};

    EXPECT_EQ(read_audit(app.context, 1), std::vector<AuditEntry>{lock});
    EXPECT_EQ(read_audit(app.context, 30), (std::vector<AuditEntry>{lock, unlock, first}));
}

// However many records are asked for, no reading holds more than the export copies.
TEST(AuditLog, AReadingHoldsAtMostTheRecordsTheExportCopies) {
    TempDir dir;
    TestApp app(dir.path());
    std::string log;
    for (std::uint64_t time = 1; time <= MAX_AUDIT_RECORDS + 5; ++time) log += json_of({static_cast<std::int64_t>(time), "a", ""}) + "\n";
    write_text(app.data / "audit.jsonl", log);
    const auto records = read_audit(app.context, std::uint64_t{1} << 40);
    ASSERT_EQ(records.size(), MAX_AUDIT_RECORDS);
    EXPECT_EQ(records.front().time, static_cast<std::int64_t>(MAX_AUDIT_RECORDS + 5));
    EXPECT_EQ(records.back().time, 6);
}

TEST(AuditLog, MissingOrEmptyLogGivesNothing) {
    TempDir dir;
    TestApp app(dir.path());
    EXPECT_TRUE(read_audit(app.context, 0).empty());
    write_text(app.data / "audit.jsonl", "");
    EXPECT_TRUE(read_audit(app.context, 0).empty());
}

TEST(AuditLog, ConcurrentAppendsNeverInterleave) {
    TempDir dir;
    TestApp app(dir.path());
    app.context.audit_uploader = nullptr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string detail(3000, static_cast<char>('a' + t));
            for (int k = 0; k < 25; ++k) append_audit(app.context, "import", detail);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_audit(app.context, 1000).size(), 200u);
}

}  // namespace
}  // namespace vyre
