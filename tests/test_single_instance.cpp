// One instance per user: the lock, the hand-over and the peer checks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"
#include "test_support.h"

namespace {

using platform::InstanceLock;
using testing_support::TempDir;
using namespace std::chrono_literals;

TEST(SingleInstance, TheSecondStartHandsOverAndTheFirstAcknowledges) {
  TempDir dir;
  auto first = InstanceLock::acquire(dir / "instance");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->primary());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "instance").c_str(), &st), 0);
  // The mask drops the file type bits. The folder that acquire made must be open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700);

  // Finding the lock taken is no error: the result is good but not primary, and the caller goes on
  // to hand_over.
  auto second = InstanceLock::acquire(dir / "instance");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->primary());
  // accept_one does not block, and acquire alone has not announced the second start, so there is
  // nothing to take yet.
  EXPECT_EQ(first->accept_one(), InstanceLock::Incoming::None);

  // hand_over blocks until it is acknowledged, so the first instance has to answer from another
  // thread. It polls 200 times with 5 ms pauses, about one second, which fits into the two seconds
  // allowed.
  std::thread answer([&] {
    for (int i = 0; i < 200; ++i) {
      if (first->accept_one() == InstanceLock::Incoming::Activate) return;
      std::this_thread::sleep_for(5ms);
    }
  });
  auto handed = second->hand_over(2s);
  // Joined before the check, so the thread has finished with first whatever the outcome.
  answer.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
}

TEST(SingleInstance, ALockFreedByAnEndedInstanceIsTakenAgain) {
  TempDir dir;
  {
    auto first = InstanceLock::acquire(dir / "instance");
    // Leaving this block destroys the first instance, which frees the lock.
    ASSERT_TRUE(first->primary());
  }
  auto next = InstanceLock::acquire(dir / "instance");
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->primary()) << "the stale socket file is replaced";
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsAFailedHandOver) {
  TempDir dir;
  // This instance holds the lock but does not call accept_one, so no acknowledgement comes and the
  // limit has to end the wait.
  auto first = InstanceLock::acquire(dir / "instance");
  auto second = InstanceLock::acquire(dir / "instance");
  auto start = std::chrono::steady_clock::now();
  auto handed = second->hand_over(300ms);
  EXPECT_FALSE(handed.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the hand-over kept waiting past its limit";
}

TEST(SingleInstance, AFolderOfAnotherUserOrASymlinkIsRefused) {
  TempDir dir;
  // The target belongs to the user running the test, so the link itself is the one reason to
  // refuse.
  std::filesystem::create_directory(dir / "target");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(InstanceLock::acquire(dir / "link").ok());
  // Giving a folder to another user takes root, so this half runs only then.
  if (::getuid() == 0) {
    std::filesystem::create_directory(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    auto r = InstanceLock::acquire(dir / "theirs");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("其他用户"), std::string::npos);
  }
}

TEST(SingleInstance, AProcessOfAnotherUserIsNotTakenAsASecondStart) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TempDir dir;
  auto first = InstanceLock::acquire(dir / "instance");
  ASSERT_TRUE(first->primary());
  // Open the folder up so that only the peer check stands in the way.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "instance").c_str(), 0755);
  ::chmod((dir / "instance" / "socket").c_str(), 0777);
  // The other user's connection attempt, made by hand as the hand-over would.
  int status = 0;
  // The child leaves with _exit on each path, which skips destructors and exit handlers. Otherwise
  // it would remove the parent's folder and run the rest of the tests a second time.
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because the process loses the right to do so once it has
    // given up root. The exit codes tell the failures apart: 3 for the identity, 4 for the
    // connection, 5 for the read.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (dir / "instance" / "socket").string();
    // The extra byte copies the closing NUL.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    char buf[4];
    // read gives 0 when the other side closes without sending anything.
    ssize_t n = ::read(s, buf, sizeof buf);  // refused: closed without an acknowledgement
    ::_exit(n == 0 ? 0 : 5);
  }
  InstanceLock::Incoming seen = InstanceLock::Incoming::None;
  // The loop ends at the first result other than None and gives up after about a second.
  for (int i = 0; i < 200 && seen == InstanceLock::Incoming::None; ++i) {
    seen = first->accept_one();
    std::this_thread::sleep_for(5ms);
  }
  ::waitpid(child, &status, 0);
  EXPECT_EQ(seen, InstanceLock::Incoming::Refused);
  // The exit code below has a meaning only when the child ended normally and was not killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
