// A tiny HTTP/1.1 server on 127.0.0.1 for upload tests: records each request's raw bytes and
// answers with a fixed response, or (silent mode) accepts and never answers.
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

class HttpTestServer {
public:
    enum class Mode { Answer, Silent };

    explicit HttpTestServer(Mode mode = Mode::Answer,
                            std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        : mode_(mode), response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener_);
            throw std::runtime_error("bind/listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpTestServer() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    std::vector<std::string> requests() const {
        std::lock_guard hold(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }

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
            const std::string request = read_request(fd);
            {
                std::lock_guard hold(mutex_);
                requests_.push_back(request);
            }
            (void)::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    static std::string read_request(int fd) {
        std::string data;
        char buffer[4096];
        for (;;) {
            const auto header_end = data.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                std::size_t length = 0;
                const auto at = data.find("Content-Length: ");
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
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vyre::test
