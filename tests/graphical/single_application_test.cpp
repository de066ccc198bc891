#include "graphical/single_application.h"

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using tevra_installer_qt::SingleInstanceGuard;

namespace {

class SingleInstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.isValid()); }

  QString path() const { return SingleInstanceGuard::socket_path("installer", runtime.path()); }

  QTemporaryDir runtime;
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

TEST_F(SingleInstanceGuardTest, LinesArriveInOrderUntilAnEmptyLine) {
  SingleInstanceGuard first("installer", runtime.path());
  QSignalSpy messages(&first, &SingleInstanceGuard::messageReceived);
  QLocalSocket client;
  client.connectToServer(path());
  ASSERT_TRUE(client.waitForConnected(5000));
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
  client.connectToServer(path());
  ASSERT_TRUE(client.waitForConnected(5000));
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

TEST_F(SingleInstanceGuardTest, AFolderOthersCanWriteIsNotUsed) {
  ASSERT_TRUE(QDir().mkpath(runtime.filePath("installer")));
  ASSERT_EQ(chmod(QFile::encodeName(runtime.filePath("installer")).constData(), 0777), 0);
  SingleInstanceGuard first("installer", runtime.path());
  EXPECT_FALSE(first.is_running());
  EXPECT_FALSE(first.is_listening());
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
