#include "graphical/single_application.h"

#include <csignal>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using tevra_installer_qt::SingleInstanceGuard;

namespace {

class SingleInstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.isValid()); }

  QString path() const { return SingleInstanceGuard::socket_path("installer", runtime.path()); }
  bool connect_client(QLocalSocket& client) const {
    client.connectToServer(path());
    return client.waitForConnected(5000);
  }

  QTemporaryDir runtime;
};

// Runs the event loop until done() holds or timeout_ms have passed; whether
// it holds. Unlike QTest::qWaitFor it does not sleep between passes, so a
// stream of connections is taken as fast as the guard can.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done())
      loop.quit();
  });
  check.start(1);
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

sockaddr_un address_of(const QByteArray& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  return address;
}

// A child process that holds open connections to the guard, as many other
// programs would, and sends "last" on the last of them; ended and reaped
// with the object.
class Flood {
 public:
  Flood(const QByteArray& path, int clients) {
    if (pipe(done_) != 0)
      return;
    const sockaddr_un address = address_of(path);
    child_ = fork();
    if (child_ == 0) {
      rlimit all{};
      getrlimit(RLIMIT_NOFILE, &all);
      all.rlim_cur = all.rlim_max;
      setrlimit(RLIMIT_NOFILE, &all);
      int connected = 0;
      // A connection the guard does not take within seconds ends the flood.
      const timeval patience{5, 0};
      while (connected < clients) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
          break;
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
          break;
        if (++connected == clients)
          (void)!write(fd, "last\n", 5);
      }
      (void)!write(done_[1], &connected, sizeof(connected));
      pause();
      _exit(0);
    }
    close(done_[1]);
    fcntl(done_[0], F_SETFL, O_NONBLOCK);
  }
  ~Flood() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(done_[0]);
  }
  // The number of connections made, once the child has made them all or
  // given up.
  std::optional<int> connected() {
    int count = 0;
    if (read(done_[0], &count, sizeof(count)) == sizeof(count))
      result_ = count;
    return result_;
  }

 private:
  int done_[2] = {-1, -1};
  pid_t child_ = -1;
  std::optional<int> result_;
};

}  // namespace

TEST_F(SingleInstanceGuardTest, TheFirstListensAndALaterStartRaisesItsWindow) {
  SingleInstanceGuard first("installer", runtime.path());
  EXPECT_FALSE(first.is_running());
  EXPECT_TRUE(first.is_listening());
  struct stat folder {};
  ASSERT_EQ(stat(QFile::encodeName(runtime.filePath("installer")).constData(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  QMainWindow window;
  window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
  first.set_activation_window(&window);

  SingleInstanceGuard second("installer", runtime.path());
  EXPECT_TRUE(second.is_running());
  EXPECT_FALSE(second.is_listening());
  QTRY_VERIFY_WITH_TIMEOUT(!(window.windowState() & Qt::WindowMinimized), 5000);
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  second.close();
  second.close();
}

// A later start can name the instance that runs, as the kernel tells the
// process that listens on the socket; the first knows none.
TEST_F(SingleInstanceGuardTest, ALaterStartKnowsTheProcessOfTheOneThatRuns) {
  SingleInstanceGuard first("installer", runtime.path());
  SingleInstanceGuard second("installer", runtime.path());
  ASSERT_TRUE(second.is_running());
  EXPECT_EQ(second.running_pid(), getpid());
  EXPECT_EQ(first.running_pid(), 0);
}

TEST_F(SingleInstanceGuardTest, LinesArriveInOrderUntilAnEmptyLine) {
  SingleInstanceGuard first("installer", runtime.path());
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  QLocalSocket client;
  ASSERT_TRUE(connect_client(client));
  client.write("one\r\nzwei ü\n\nlater\n");
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 5000);
  EXPECT_EQ(messages.at(0).at(0).toString(), "one");
  EXPECT_EQ(messages.at(1).at(0).toString(), "zwei ü");
  client.write("next\n");
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 4, 5000);
  EXPECT_EQ(messages.at(2).at(0).toString(), "later");
  EXPECT_EQ(messages.at(3).at(0).toString(), "next");
}

TEST_F(SingleInstanceGuardTest, AnOverlongLineCutsItsSenderOff) {
  SingleInstanceGuard first("installer", runtime.path());
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  QLocalSocket client;
  ASSERT_TRUE(connect_client(client));
  client.write(QByteArray(SingleInstanceGuard::max_line_length + 100, 'x'));
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
  EXPECT_EQ(messages.count(), 0);
}

TEST_F(SingleInstanceGuardTest, ALeftOverSocketIsReplaced) {
  ASSERT_TRUE(QDir().mkpath(runtime.filePath("installer")));
  ASSERT_EQ(chmod(QFile::encodeName(runtime.filePath("installer")).constData(), 0700), 0);
  // A socket file that nobody listens on, as a crashed instance leaves it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path());
  std::copy(name.begin(), name.end(), address.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);

  SingleInstanceGuard first("installer", runtime.path());
  EXPECT_FALSE(first.is_running());
  EXPECT_TRUE(first.is_listening());
}

// The socket's folder is its owner's alone: one that anyone else may even
// read or enter is not used.
TEST_F(SingleInstanceGuardTest, AFolderOthersCanReachIsNotUsed) {
  ASSERT_TRUE(QDir().mkpath(runtime.filePath("installer")));
  for (mode_t mode : {0777, 0770, 0750, 0705, 0710, 0701}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(QFile::encodeName(runtime.filePath("installer")).constData(), mode), 0);
    SingleInstanceGuard first("installer", runtime.path());
    EXPECT_FALSE(first.is_running());
    EXPECT_FALSE(first.is_listening());
  }
}

TEST_F(SingleInstanceGuardTest, APeerOfAnotherUserIsDropped) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  SingleInstanceGuard first("installer", runtime.path());
  QMainWindow window;
  window.setWindowState(Qt::WindowMinimized);
  first.set_activation_window(&window);
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  // Open the way for the test's other user only; the guard made it private.
  for (const QString& folder : {runtime.path(), runtime.filePath("installer")})
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0711), 0);
  ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0777), 0);

  const QByteArray name = QFile::encodeName(path());
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      _exit(3);
    const char line[] = "hello\n";
    (void)!write(fd, line, sizeof(line) - 1);
    char byte;
    // The guard closes the connection: read sees its end (or a reset).
    _exit(read(fd, &byte, 1) <= 0 ? 0 : 4);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    QTest::qWait(100);
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the connection of the other user stayed open";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(messages.count(), 0);
  EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
}

TEST_F(SingleInstanceGuardTest, AClientIsLetGoAfterItsLinesOrAfterAShortTime) {
  SingleInstanceGuard first("installer", runtime.path());
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  QLocalSocket talker;
  ASSERT_TRUE(connect_client(talker));
  talker.write("hello\n");
  talker.flush();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return talker.state() == QLocalSocket::UnconnectedState; }, 5000));
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages.at(0).at(0).toString(), "hello");

  QLocalSocket silent;
  ASSERT_TRUE(connect_client(silent));
  EXPECT_TRUE(QTest::qWaitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; },
                              4 * SingleInstanceGuard::connection_lifetime_ms));
}

TEST_F(SingleInstanceGuardTest, ManyClientsLeaveTheFirstReachableByTheNextStart) {
  constexpr int clients = 1100;
  rlimit usual{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
  if (usual.rlim_max < rlim_t{clients + 100})
    GTEST_SKIP() << "the clients need more descriptors than this machine allows";
  // The guard with the common limit of descriptors, which holding every
  // client would use up.
  rlimit lowered = usual;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{usual};

  SingleInstanceGuard first("installer", runtime.path());
  ASSERT_TRUE(first.is_listening());
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  Flood flood(QFile::encodeName(path()), clients);
  // Until the guard has taken every connection, up to the last one's line,
  // or the flood has stopped short.
  ASSERT_TRUE(run_until(
      [&] { return flood.connected() && (*flood.connected() < clients || !messages.isEmpty()); },
      120000));
  EXPECT_EQ(flood.connected(), clients);
  EXPECT_TRUE(first.is_listening());
  SingleInstanceGuard second("installer", runtime.path());
  EXPECT_TRUE(second.is_running());
}
