#pragma once

#include <memory>

#include <QApplication>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QMainWindow;

namespace tevra_installer_qt {

// Finds an installer that is already running. The first instance listens
// on a local socket in a folder that only its own user may enter; a later
// start connects to it and keeps the connection open, and that connection
// alone brings the running installer's window to the front. Lines that a
// client writes arrive as messageReceived.
//
// Peers of another user are dropped, and a line longer than max_line_length
// bytes ends its connection: the server belongs to a root process. One
// client is held at a time, and not for long: a newer one replaces it, and it
// is let go once its lines are read or connection_lifetime_ms after it came,
// so that no number of clients can use up the installer's descriptors.
class SingleInstanceGuard : public QObject {
  Q_OBJECT

 public:
  static constexpr int max_line_length = 4096;
  static constexpr int connection_lifetime_ms = 3000;

  // runtime_dir is the folder the socket folder goes into; empty means the
  // user's runtime folder ("/run" for root).
  explicit SingleInstanceGuard(const QString& id, const QString& runtime_dir = QString());
  ~SingleInstanceGuard() override;

  // The socket of an identifier: "<runtime>/<id>/socket".
  static QString socket_path(const QString& id, const QString& runtime_dir = QString());

  const QString& id() const { return id_; }
  bool is_running() const { return is_running_; }
  // The process of the instance that runs, once is_running(); 0 where the
  // kernel did not tell it.
  qint64 running_pid() const { return running_pid_; }
  QMainWindow* activation_window() const { return activation_window_; }
  void set_activation_window(QMainWindow* window) { activation_window_ = window; }
  // Whether this first instance could be reached by later starts.
  bool is_listening() const;

  void activate_window();
  void close();

 signals:
  void messageReceived(const QString& message);

 private:
  void listen(const QString& path);
  void on_new_connection();
  void on_ready_read();
  void drop(QLocalSocket* socket);

  QString id_;
  std::unique_ptr<QLocalSocket> out_socket_;
  bool is_running_ = false;
  qint64 running_pid_ = 0;
  QMainWindow* activation_window_ = nullptr;
  std::unique_ptr<QLocalServer> server_;
  // Owned by the server.
  QLocalSocket* in_socket_ = nullptr;
};

// The graphical installer's application object, with its single-instance
// guard under the identifier id.
class QtSingleApplication : public QApplication {
  Q_OBJECT

 public:
  // argc must outlive the application, as QApplication requires.
  QtSingleApplication(const QString& id, int& argc, char** argv);
  ~QtSingleApplication() override;

  const QString& id() const { return guard_->id(); }
  bool is_running() const { return guard_->is_running(); }
  QMainWindow* activation_window() const { return guard_->activation_window(); }
  void set_activation_window(QMainWindow* window) { guard_->set_activation_window(window); }
  void activate_window() { guard_->activate_window(); }
  void close() { guard_->close(); }
  SingleInstanceGuard& guard() { return *guard_; }

 signals:
  void messageReceived(const QString& message);

 private:
  std::unique_ptr<SingleInstanceGuard> guard_;
};

}  // namespace tevra_installer_qt
