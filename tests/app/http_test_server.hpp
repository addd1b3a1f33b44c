// A tiny HTTP/1.1 server on 127.0.0.1 for upload tests: records each request's raw bytes and
// answers with a fixed response, or (silent mode) accepts and never answers, or (SOCKS mode)
// stands in for a SOCKS 4 or 5 proxy: grants each connection's request for any target, records
// it ("socks4 1.2.3.4:80", "socks5 host:80"), then serves the HTTP request as the tunnel's far end.
// Thread-safety: requests() may be called from the test thread while the server runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vyre::test {

// Connections are served one at a time on a single thread, so a client that connects but never
// sends anything delays the next one by up to the two-second waits in receive and read_request.
class HttpTestServer {
public:
    enum class Mode { Answer, Silent, Socks };

    explicit HttpTestServer(Mode mode = Mode::Answer,
                            std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        : mode_(mode), response_(std::move(response)) {
        // Any failure here throws runtime_error; a failure after the socket exists closes it
        // first.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname reads back into addr.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener_);
            throw std::runtime_error("bind/listen");
        }
        port_ = ntohs(addr.sin_port);
        // Started last, once listener_ and port_ are set, because serve uses both.
        thread_ = std::thread([this] { serve(); });
    }

    // serve checks stop_ after each 50 ms poll, so join waits at most that long plus any
    // connection still being handled.
    ~HttpTestServer() {
        stop_ = true;
        thread_.join();
        // held_ is touched only by the serving thread without the mutex, so it is read only after
        // join.
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    std::vector<std::string> requests() const {
        std::lock_guard hold(mutex_);
        return requests_;
    }
    // Counts every accepted connection in every mode, including silent ones and failed SOCKS
    // handshakes.
    int connections() const { return connections_.load(); }
    std::vector<std::string> socks_requests() const {
        std::lock_guard hold(mutex_);
        return socks_requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            if (mode_ == Mode::Silent) {
                held_.push_back(fd);  // accepted, never read, never answered
                continue;
            }
            // A failed handshake records an empty string and still goes on to read an HTTP
            // request.
            if (mode_ == Mode::Socks) {
                const std::string granted = grant_socks(fd);
                std::lock_guard hold(mutex_);
                socks_requests_.push_back(granted);
            }
            // Recorded even when incomplete, because read_request returns whatever arrived before
            // a timeout or close.
            const std::string request = read_request(fd);
            {
                std::lock_guard hold(mutex_);
                requests_.push_back(request);
            }
            (void)::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    // Fills exactly size bytes, waiting at most 2 s for each read; false on a timeout, end of
    // stream or error. A size of 0 returns true at once.
    static bool receive(int fd, void* data, std::size_t size) {
        auto* at = static_cast<unsigned char*>(data);
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
            const ssize_t n = ::recv(fd, at, size, 0);
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::string dotted(const unsigned char* ip) {
        return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
    }

    // The SOCKS request on `fd`, granted; empty when it was none.
    static std::string grant_socks(int fd) {
        unsigned char version = 0;
        if (!receive(fd, &version, 1)) return {};
        if (version == 4) {
            // request[0] is the command, request[1..2] the port in big-endian order, request[3..6]
            // the address.
            unsigned char request[7];  // command, port, IPv4 address, then a user id ending in NUL
            if (!receive(fd, request, sizeof request)) return {};
            // c starts at 1 so that the loop runs; it reads the user id one byte at a time up to
            // its NUL.
            for (unsigned char c = 1; c != 0;)
                if (!receive(fd, &c, 1)) return {};
            const unsigned char granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
            (void)::send(fd, granted, sizeof granted, MSG_NOSIGNAL);
            // Port bytes 0x00 0x50 give 0*256+80 = 80.
            return "socks4 " + dotted(request + 3) + ":" + std::to_string(request[1] * 256 + request[2]);
        }
        if (version != 5) return {};
        unsigned char methods[256];
        // methods[0] is the method count N (0 to 255), so 1+N bytes always fit in 256; the methods
        // are read only to consume them, and no authentication is always chosen.
        if (!receive(fd, methods, 1) || !receive(fd, methods + 1, methods[0])) return {};
        const unsigned char no_authentication[2] = {5, 0};
        (void)::send(fd, no_authentication, 2, MSG_NOSIGNAL);
        unsigned char request[4];  // version, command, reserved, address type
        // The command byte is not checked, so any command is granted.
        if (!receive(fd, request, sizeof request)) return {};
        std::string host;
        if (request[3] == 1) {
            unsigned char ip[4];
            if (!receive(fd, ip, 4)) return {};
            host = dotted(ip);
        } else if (request[3] == 3) {
            unsigned char length = 0;
            if (!receive(fd, &length, 1)) return {};
            host.resize(length);
            if (!receive(fd, host.data(), length)) return {};
        } else {
            return {};
        }
        unsigned char port[2];
        if (!receive(fd, port, 2)) return {};
        const unsigned char granted[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        (void)::send(fd, granted, sizeof granted, MSG_NOSIGNAL);
        // Host "example.test" with port bytes 0x1F 0x90 gives 31*256+144 = 8080.
        return "socks5 " + host + ":" + std::to_string(port[0] * 256 + port[1]);
    }

    // Reads until the header block has ended and the full Content-Length body is in, matched
    // case-sensitively; without that header the body counts as empty.
    static std::string read_request(int fd) {
        std::string data;
        char buffer[4096];
        for (;;) {
            const auto header_end = data.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                std::size_t length = 0;
                const auto at = data.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". With the header end at offset 100 and
                // length 5, 109 bytes are needed.
                if (at != std::string::npos && at < header_end) length = std::stoul(data.substr(at + 16));
                if (data.size() >= header_end + 4 + length) return data;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return data;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return data;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Mode mode_;
    std::string response_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Open sockets of silent connections, closed only by the destructor.
    std::vector<int> held_;
    // Guards requests_ and socks_requests_; mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> socks_requests_;
    std::thread thread_;
};

}  // namespace vyre::test
