#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_io.h"

namespace tevra_test {

// An HTTP server on 127.0.0.1, on a port of its own, serving on a thread
// until it goes: a GET of a path below /served/ is answered 200 with a short
// body, below /silent/ the connection is taken and never answered, anything
// else 404.
class LocalHttpServer {
 public:
  LocalHttpServer() : listener_(listening_socket()), port_(port_of(listener_.get())) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // The address of a path on the server ("/served/debian").
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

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

  void answer(tevra_installer::FileDescriptor connection) {
    const std::string path = requested_path(connection.get());
    if (path.starts_with("/silent/")) {
      held_.push_back(std::move(connection));
      return;
    }
    const std::string body = "Origin: Tevra\n";
    const std::string reply =
        path.starts_with("/served/")
            ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body
            : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The client may be gone; nothing to do about it.
    static_cast<void>(::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL));
  }

  tevra_installer::FileDescriptor listener_;
  int port_;
  std::atomic<bool> stop_{false};
  // Connections taken and never answered, closed when the server goes.
  std::vector<tevra_installer::FileDescriptor> held_;
  std::thread thread_;
};

}  // namespace tevra_test
