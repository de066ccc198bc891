#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_io.h"

namespace tevra_test {

// An HTTP server on 127.0.0.1, on a port of its own, serving on a thread
// until it goes. A GET of a path
// - below /served/ is answered 200 with a short body;
// - below /files/ is answered 200 with the file of that path below the
//   folder given to the server, 404 where there is none;
// - below /portal/ is answered 200 with the same web page, as a network that
//   asks its users to sign in first answers every address;
// - below /endless/ is answered 200 with a body that never ends, and below
//   /huge/ 200 with a body of 2 GB announced, each sent until the client
//   goes;
// - below /drip/ is answered 200 with a body of 1 MB announced, sent a byte
//   a second;
// - below /password/ is answered 407, as a proxy that asks for a user name
//   and a password;
// - below /silent/ is taken and never answered;
// - below /closing/ is taken and closed without an answer;
// a path with an empty part ("//") is answered 400, as Debian's mirrors
// answer it; anything else is answered 404. As a proxy (proxy_url()) it
// answers a request for "http://HOST.invalid/PATH" as one for PATH, which
// no name look-up reaches otherwise; one for any other host 502.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::filesystem::path files = {})
      : files_(std::move(files)), listener_(listening_socket()), port_(port_of(listener_.get())) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    for (auto& stream : streams_)
      stream.join();
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // The address of a path on the server ("/served/debian").
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The address to give as http_proxy, and how many requests came through
  // it.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int proxied() const { return proxied_; }

  // The address of a port on 127.0.0.1 where nothing listens.
  static std::string closed_url(const std::string& path) {
    tevra_installer::FileDescriptor socket(listening_socket());
    return "http://127.0.0.1:" + std::to_string(port_of(socket.get())) + path;
  }

 private:
  static int listening_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "bind");
    }
    return fd;
  }

  static int port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::system_error(errno, std::generic_category(), "getsockname");
    return ntohs(address.sin_port);
  }

  void serve() {
    while (!stop_) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0)
        continue;
      tevra_installer::FileDescriptor connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection)
        answer(std::move(connection));
    }
  }

  // The request's path, once its head has come; empty when it does not.
  static std::string requested_path(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 5000) <= 0)
        return {};
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0)
        return {};
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const auto start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
  }

  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  std::optional<std::string> file(const std::string& path) const {
    const std::filesystem::path found = files_ / path.substr(std::string("/files/").size());
    if (files_.empty() || path.find("..") != std::string::npos ||
        !std::filesystem::is_regular_file(found))
      return std::nullopt;
    std::ifstream in(found, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Sends the head, then bytes until the client goes or the server does;
  // a byte a second where it drips.
  void stream(tevra_installer::FileDescriptor connection, std::string head, bool drip = false) {
    streams_.emplace_back([this, connection = std::move(connection), head, drip] {
      const std::string piece(drip ? 1 : 1 << 16, 'A');
      auto next = std::chrono::steady_clock::now();
      std::string pending = head;
      while (!stop_) {
        pollfd ready{connection.get(), POLLOUT, 0};
        if (::poll(&ready, 1, 50) <= 0)
          continue;
        if (pending.empty()) {
          if (drip && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
          next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
          pending = piece;
        }
        const ssize_t sent =
            ::send(connection.get(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (sent <= 0)
          return;
        pending.erase(0, static_cast<std::size_t>(sent));
      }
    });
  }

  void answer(tevra_installer::FileDescriptor connection) {
    std::string path = requested_path(connection.get());
    if (path.starts_with("http://")) {
      const std::size_t slash = path.find('/', 7);
      const std::string host = path.substr(7, slash - 7);
      if (slash == std::string::npos || !host.substr(0, host.find(':')).ends_with(".invalid")) {
        const std::string refused =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        static_cast<void>(::send(connection.get(), refused.data(), refused.size(), MSG_NOSIGNAL));
        return;
      }
      ++proxied_;
      path.erase(0, slash);
    }
    if (path.starts_with("/silent/")) {
      held_.push_back(std::move(connection));
      return;
    }
    if (path.starts_with("/closing/"))
      return;
    if (path.starts_with("/endless/")) {
      stream(std::move(connection), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
      return;
    }
    if (path.starts_with("/drip/")) {
      stream(std::move(connection),
             "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n", true);
      return;
    }
    if (path.starts_with("/huge/")) {
      stream(std::move(connection),
             "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (path.find("//") != std::string::npos) {
      reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (path.starts_with("/password/")) {
      reply =
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"proxy\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (path.starts_with("/served/")) {
      reply = ok("Origin: Tevra\n");
    } else if (path.starts_with("/portal/")) {
      reply =
          ok("<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n"
             "<body><form action=\"/login\">Sign in to use the network</form></body></html>\n");
    } else if (path.starts_with("/files/")) {
      if (const auto content = file(path))
        reply = ok(*content);
    }
    // The client may be gone; nothing to do about it.
    static_cast<void>(::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL));
  }

  std::filesystem::path files_;
  tevra_installer::FileDescriptor listener_;
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> proxied_{0};
  // Connections taken and never answered, closed when the server goes.
  std::vector<tevra_installer::FileDescriptor> held_;
  // The threads that send bodies without end, joined when the server goes.
  std::vector<std::thread> streams_;
  std::thread thread_;
};

}  // namespace tevra_test
