/*
 * Decides at construction whether this process is the first instance: it makes sure of a private
 * folder, tries to connect to the socket in it, and listens there itself when the connection
 * fails. From then on on_new_connection() checks a client's user, puts it in place of the held one
 * and raises the window, while on_ready_read() turns its lines into messages. Both share
 * in_socket_, which drop() clears when it lets go of the held client.
 */
#include "graphical/single_application.h"

#include <cerrno>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QTimer>

#include "core/logs/logger.h"

namespace tevra_installer_qt {

namespace {

QString default_runtime_dir() {
  // Root goes by /run whatever XDG_RUNTIME_DIR it inherited, which may name another user's folder.
  if (geteuid() != 0) {
    const QString user_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!user_dir.isEmpty())
      return user_dir;
  }
  return QStringLiteral("/run");
}

// A folder of this user's alone, made when missing. Anything else under that
// name (a link, another owner, open to others) is refused: the socket in it
// must not be one that someone else placed.
bool private_folder(const QString& path) {
  const QByteArray name = path.toLocal8Bit();
  // EEXIST is no failure: a folder left by an earlier run is judged by the checks below, like a
  // new one.
  if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat info {};
  // lstat looks at a link itself, not at its target, so a link fails S_ISDIR. A folder with mode
  // 0750 fails as well: 0750 & 077 leaves 050.
  if (lstat(name.constData(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The process at the other end of a connected socket: for a client, the
// one that listens.
std::optional<struct ucred> peer_of(const QLocalSocket& socket) {
  struct ucred peer {};
  socklen_t size = sizeof(peer);
  if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                 &size) != 0)
    return std::nullopt;
  return peer;
}

bool peer_is_same_user(QLocalSocket* socket) {
  const auto peer = peer_of(*socket);
  return peer && peer->uid == geteuid();
}

}  // namespace

QString SingleInstanceGuard::socket_path(const QString& id, const QString& runtime_dir) {
  const QString base = runtime_dir.isEmpty() ? default_runtime_dir() : runtime_dir;
  return base + '/' + id + QStringLiteral("/socket");
}

SingleInstanceGuard::SingleInstanceGuard(const QString& id, const QString& runtime_dir) : id_(id) {
  const QString path = socket_path(id, runtime_dir);
  const QString folder = path.left(path.lastIndexOf('/'));
  if (!private_folder(folder)) {
    tevra_installer::Logger::log("The single-instance folder " + folder.toStdString() +
                                 " is not private; no instance check");
    return;
  }
  out_socket_ = std::make_unique<QLocalSocket>();
  out_socket_->connectToServer(path);
  is_running_ = out_socket_->waitForConnected();
  if (is_running_) {
    if (const auto peer = peer_of(*out_socket_))
      running_pid_ = peer->pid;
    return;
  }
  // A refused connection means that the socket file is there but nobody listens on it, as after a
  // crash. The leftover name would make listen() fail, so it is removed first; after other errors
  // the file is left alone.
  if (out_socket_->error() == QLocalSocket::ConnectionRefusedError) {
    out_socket_->disconnectFromServer();
    QLocalServer::removeServer(path);
  }
  out_socket_.reset();
  listen(path);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::listen(const QString& path) {
  server_ = std::make_unique<QLocalServer>();
  // Must come before listen(), which creates the socket with these access rights.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path))
    tevra_installer::Logger::log("The installer cannot listen on " + path.toStdString() + ": " +
                                 server_->errorString().toStdString());
  connect(server_.get(), &QLocalServer::newConnection, this,
          &SingleInstanceGuard::on_new_connection);
}

bool SingleInstanceGuard::is_listening() const {
  return server_ && server_->isListening();
}

void SingleInstanceGuard::on_new_connection() {
  QLocalSocket* socket = server_->nextPendingConnection();
  if (!socket)
    return;
  if (!peer_is_same_user(socket)) {
    drop(socket);
    return;
  }
  // The earlier client is no longer read, so it is not kept either.
  if (in_socket_)
    drop(in_socket_);
  in_socket_ = socket;
  connect(in_socket_, &QLocalSocket::readyRead, this, &SingleInstanceGuard::on_ready_read);
  // The socket is also the timer's context object: once it is deleted the pending call is
  // cancelled, so drop() does not get a dangling pointer.
  QTimer::singleShot(connection_lifetime_ms, socket, [this, socket] { drop(socket); });
  activate_window();
}

void SingleInstanceGuard::on_ready_read() {
  // A slot of messageReceived may run an event loop, in which this client can be dropped or
  // replaced. The pointer is kept for comparison and not followed, so it may outlive its socket.
  const QLocalSocket* reading = in_socket_;
  if (!reading)
    return;
  bool read_a_line = false;
  while (in_socket_ == reading && in_socket_->canReadLine()) {
    // Room for 4096 bytes and "\r\n", 4098 in all; a line still without its newline by then ends
    // the connection.
    QByteArray line = in_socket_->readLine(max_line_length + 2);
    if (!line.endsWith('\n')) {
      drop(in_socket_);
      return;
    }
    while (line.endsWith('\n') || line.endsWith('\r'))
      line.chop(1);
    if (line.isEmpty())
      return;
    read_a_line = true;
    emit messageReceived(QString::fromUtf8(line));
  }
  // A line that will not fit may never end; its sender is cut off. A client
  // whose lines have all been read has said what it came for.
  if (in_socket_ != reading)
    return;
  if (in_socket_->bytesAvailable() > max_line_length ||
      (read_a_line && in_socket_->bytesAvailable() == 0))
    drop(in_socket_);
}

void SingleInstanceGuard::drop(QLocalSocket* socket) {
  if (socket == in_socket_)
    in_socket_ = nullptr;
  // in_socket_ is cleared before this, so whatever abort() sets off no longer finds the socket
  // there. Deletion is deferred because drop() can run inside the socket's own readyRead signal.
  socket->abort();
  socket->deleteLater();
}

void SingleInstanceGuard::activate_window() {
  if (!activation_window_)
    return;
  // Clears the minimized bit alone, so a maximized window comes back maximized.
  activation_window_->setWindowState(activation_window_->windowState() & ~Qt::WindowMinimized);
  activation_window_->raise();
  activation_window_->activateWindow();
}

void SingleInstanceGuard::close() {
  if (in_socket_)
    in_socket_->disconnectFromServer();
  if (out_socket_)
    out_socket_->disconnectFromServer();
  if (server_)
    server_->close();
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), guard_(std::make_unique<SingleInstanceGuard>(id)) {
  // Passes the guard's signal on as the application's own. Connecting after the guard is built
  // loses no message, as clients are served from the event loop.
  connect(guard_.get(), &SingleInstanceGuard::messageReceived, this,
          &QtSingleApplication::messageReceived);
}

QtSingleApplication::~QtSingleApplication() = default;

}  // namespace tevra_installer_qt
