// POSIX implementation of the application layer's file services.
#ifndef _WIN32

#include "app/platform/app_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vyre {
namespace {

// Owns one descriptor and closes it when destroyed, so every early return below closes it. release
// hands ownership to the caller.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Returns the close error, since a failed close can lose written data.
    int close() {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
        fd_ = -1;
        return error;
    }

private:
    int fd_;
};

// Writes until all bytes are taken, since write may take fewer. EINTR retries, and a write that
// takes nothing returns EIO rather than looping for ever. Returns 0 or the errno.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Opens `file` without ever waiting (a pipe with no peer would block an open for ever) and keeps
// it only when it is a regular file; then blocking I/O as usual. -1 otherwise.
int open_regular_file(const std::filesystem::path& file, int flags) {
    // Mode 0600 applies only when O_CREAT makes the file.
    Fd fd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return -1;
    struct stat info {};
    // Anything but a regular file is refused here, and Fd closes its descriptor.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int status = ::fcntl(fd.get(), F_GETFL);
    // Clears O_NONBLOCK again so later reads and writes block normally.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

void flush_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a folder that cannot be opened or flushed is ignored.
    if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

std::expected<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                       std::string_view bytes,
                                                       std::optional<HostFileId>* written) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file sits in the target's own folder, so the rename stays on one file system.
    // mkostemp fills XXXXXX with a unique suffix.
    std::string pattern = (folder / (target.filename().string() + ".tmp.XXXXXX")).string();
    // mkostemp edits its template in place, so it needs a writable, NUL-terminated copy; temp_path
    // is read back from it afterwards.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    Fd temp(::mkostemp(name.data(), O_CLOEXEC));
    if (!temp.valid()) return std::unexpected(ReplaceError{ReplaceStage::Write, IoError::from_os(errno)});
    const std::filesystem::path temp_path(name.data());

    auto fail = [&](ReplaceStage stage, int code) {
        // Closes before unlinking. Any close error here is dropped, because the error already met
        // is the one reported.
        temp.close();
        ::unlink(temp_path.c_str());
        return std::unexpected(ReplaceError{stage, IoError::from_os(code)});
    };
    if (const int error = write_all(temp.get(), bytes); error != 0) return fail(ReplaceStage::Write, error);
    if (::fsync(temp.get()) != 0) return fail(ReplaceStage::Write, errno);
    // The identity is taken from the descriptor before it closes, so it names the file written
    // even if its path changes meanwhile.
    const std::optional<HostFileId> id = host_file_id_of(temp.get());
    if (const int error = temp.close(); error != 0) return fail(ReplaceStage::Write, error);
    // rename replaces the target in one step; a failure leaves the target as it was.
    if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(ReplaceStage::Replace, errno);
    flush_folder(folder);
    if (written != nullptr) *written = id;
    return {};
}

bool append_line_in_one_write(const std::filesystem::path& file, std::string_view line,
                              std::optional<HostFileId>* appended) {
    // Read access too, to see whether the file ends in a line feed.
    Fd fd(open_regular_file(file, O_RDWR | O_APPEND | O_CREAT));
    if (!fd.valid()) return false;
    if (appended != nullptr) *appended = host_file_id_of(fd.get());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    char last = '\n';
    // An empty file counts as ending in a line feed, so no separator is written.
    if (info.st_size > 0) {
        ssize_t got;
        do {
            got = ::pread(fd.get(), &last, 1, info.st_size - 1);
        } while (got < 0 && errno == EINTR);
        // Unknown counts as cut: a stray empty line costs nothing, a joined one costs a record.
        if (got != 1) last = '\0';
    }
    // Two pieces, one call: O_APPEND keeps a single writev as whole as a single write.
    char line_feed = '\n';
    // iovec takes a non-const pointer, but writev only reads the line.
    iovec pieces[2] = {{&line_feed, 1}, {const_cast<char*>(line.data()), line.size()}};
    const bool cut_before = last != '\n';
    // Example: a file holding "abc" and the line "x\n" write "\n" then "x\n" in one call,
    // expecting 3 bytes. After "abc\n" only the line goes, expecting 2.
    iovec* first = cut_before ? &pieces[0] : &pieces[1];
    const int count = cut_before ? 2 : 1;
    const auto expected = static_cast<ssize_t>(line.size() + (cut_before ? 1 : 0));
    ssize_t n;
    do {
        n = ::writev(fd.get(), first, count);
    } while (n < 0 && errno == EINTR);
    const bool written = n == expected;
    // A short write and a failed close both count as failure.
    return fd.close() == 0 && written;
}

bool create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    // Makes each prefix of the path in turn with 0700, which the umask may narrow further. An
    // absolute path's root already exists and gives EEXIST.
    for (const auto& part : folder) {
        partial /= part;
        // A folder made by someone else meanwhile is as good as one made here.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
    struct stat info {};
    // Only this final check decides, so a loop that stopped on an error still succeeds when the
    // folder exists.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uint64_t max_bytes,
                                           std::optional<HostFileId>* opened) {
    Fd fd(open_regular_file(file, O_RDONLY));
    if (!fd.valid()) return std::nullopt;
    if (opened != nullptr) *opened = host_file_id_of(fd.get());
    struct stat info {};
    // The size is checked before any read, so an oversized file is refused without being read.
    if (::fstat(fd.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // A file still growing is held to the same bound.
        if (content.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    // Relies on /proc/self/exe; where it is missing, the error gives nothing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> user_app_data_base() {
    // XDG base-directory rules: a relative or empty XDG_DATA_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    // Last resort: the current user's home folder from the password database, with a 16 KiB buffer
    // for the entry's strings.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir) / ".local" / "share";
    }
    return std::nullopt;
}

}  // namespace vyre

#endif  // _WIN32
