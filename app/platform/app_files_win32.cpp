// Win32 implementation of the application layer's file services.
#ifdef _WIN32

#include "app/platform/app_files.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/replacing_rename_win32.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <random>

#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#include <string>
#include <vector>

namespace vyre {
namespace {

// Owns one handle and closes it when destroyed. Both INVALID_HANDLE_VALUE and null count as no
// handle, since Win32 calls return either.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    bool close() {
        bool ok = true;
        if (valid()) ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// Reads GetLastError, so it must be called right after the failing call.
IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

}  // namespace

std::expected<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                       std::string_view bytes,
                                                       std::optional<HostFileId>* written) {
    std::random_device entropy;
    // The temporary file is named beside the target from the process id and a random number.
    // CREATE_NEW below fails rather than reuse an existing file.
    const std::filesystem::path temp_path =
        target.wstring() + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(entropy());
    // DELETE access: the finished file is renamed through this handle; its identity is asked of it.
    Handle temp(CreateFileW(temp_path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp.valid()) return std::unexpected(ReplaceError{ReplaceStage::Write, last_error()});
    // Closes first: the temporary was opened with no sharing, so it cannot be deleted while this
    // handle is open.
    auto fail = [&](ReplaceStage stage, IoError error) {
        temp.close();
        DeleteFileW(temp_path.c_str());
        return std::unexpected(ReplaceError{stage, std::move(error)});
    };
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so the body goes in chunks of at most 1 GiB; a 3 GiB body
        // takes three calls.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        if (!WriteFile(temp.get(), bytes.data(), chunk, &written, nullptr)) return fail(ReplaceStage::Write, last_error());
        // A write that takes nothing is an error rather than an endless loop.
        if (written == 0) return fail(ReplaceStage::Write, IoError::write_zero());
        bytes.remove_prefix(written);
    }
    // The data reaches the disk before the rename can expose it under the target's name.
    if (!FlushFileBuffers(temp.get())) return fail(ReplaceStage::Write, last_error());
    const std::optional<HostFileId> id = host_file_id_of(reinterpret_cast<std::intptr_t>(temp.get()));
    // Named by its full system path (\??\C:\...); a reader holding the old file open does not
    // stop the replacement where POSIX semantics exist.
    std::wstring system_name = long_path_form(target).native();
    if (system_name.starts_with(L"\\\\?\\")) system_name[1] = L'?';
    // A failure here still leaves the temporary file open, so fail removes it just as it does
    // after a write failure.
    if (const DWORD error = rename_open_file(temp.get(), nullptr, system_name, true); error != 0) {
        return fail(ReplaceStage::Replace, IoError::from_os(static_cast<int>(error)));
    }
    temp.close();  // the target is already replaced
    if (written != nullptr) *written = id;
    return {};
}

bool append_line_in_one_write(const std::filesystem::path& file, std::string_view line,
                              std::optional<HostFileId>* appended) {
    // Sharing read, write and delete lets other readers, appenders and renamers work on the log
    // meanwhile, and OPEN_ALWAYS creates it when missing. With append access alone, each write
    // lands at the end of the file.
    Handle h(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // Only a disk file is accepted; pipes and devices are refused here.
    if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileSizeEx(h.get(), &size)) return false;
    if (appended != nullptr) *appended = host_file_id_of(reinterpret_cast<std::intptr_t>(h.get()));
    // A file not ending in a line feed holds a cut record: start on a fresh line. Unknown counts
    // as cut, since a stray empty line costs nothing and a joined one costs a record.
    std::string bytes;
    if (size.QuadPart > 0) {
        char last = '\0';
        DWORD got = 0;
        OVERLAPPED at{};
        // The 64-bit offset of the last byte is split into two halves for a positional read; a
        // 5-byte file is read at offset 4.
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        if (!ReadFile(h.get(), &last, 1, &got, &at) || got != 1 || last != '\n') bytes += '\n';
    }
    // The line feed and the line go into one buffer, so a single WriteFile carries both.
    bytes += line;
    DWORD written = 0;
    const bool ok = WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // A failed close also counts as failure.
    return h.close() && ok;
}

bool create_private_folders(const std::filesystem::path& folder) {
    std::error_code error;
    // Errors are not checked here; only whether the folder exists afterwards decides.
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uint64_t max_bytes,
                                           std::optional<HostFileId>* opened) {
    Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileSizeEx(h.get(), &size)) return std::nullopt;
    if (opened != nullptr) *opened = host_file_id_of(reinterpret_cast<std::intptr_t>(h.get()));
    // The size is checked before reading, so an oversized file is never read.
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        if (content.size() + got > max_bytes) return std::nullopt;  // still growing
        content.append(buffer, got);
    }
    return content;
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // The size is joined from its high and low 32-bit halves.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A result that fills the whole buffer may have been cut short, so the buffer doubles:
        // 260, 520 and on up to 33280 characters, after which the call gives up.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> user_app_data_base() {
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
        // The returned buffer is freed even on failure, as the call requires.
        CoTaskMemFree(folder);
        return std::nullopt;
    }
    std::filesystem::path result(folder);
    CoTaskMemFree(folder);
    return result;
}

}  // namespace vyre

#endif  // _WIN32
