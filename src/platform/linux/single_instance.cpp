// One instance per user through a lock file and a Unix socket.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/error.h"
#include "lib/product.h"
#include "lib/text.h"
#include "platform/folders.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr char kAck[] = "ok\n";


// Errors from creating the parent folders stay in `ec` unread, because a parent that is still
// missing makes the mkdir below fail with the reason. The last folder is made by mkdir itself so
// that it starts with mode 0700; one that already exists (EEXIST) goes on to the checks that
// follow.
lib::Status<std::string> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return lib::fail("无法创建文件夹 " + lib::quoted(folder) + ": " + lib::os_error_text(errno));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path fails the S_ISDIR test even when
  // it points to a folder.
  if (::lstat(folder.c_str(), &st) != 0) return lib::fail("无法读取文件夹 " + lib::quoted(folder) + ": " + lib::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return lib::fail("不是文件夹: " + lib::quoted(folder));
  if (st.st_uid != ::getuid()) return lib::fail("文件夹属于其他用户: " + lib::quoted(folder));
  // mkdir leaves the mode of an existing folder alone: one found with 0755 is brought to 0700
  // here.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return lib::fail("无法设置文件夹权限 " + lib::quoted(folder) + ": " + lib::os_error_text(errno));
  return lib::Unit{};
}

// The path must fit together with its final NUL. sun_path has 108 bytes on Linux, so 107 bytes of
// path pass and 108 give false.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Asks the kernel who is at the other end of a connected socket. A failed query counts as another
// user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

fs::path instance_folder() {
  auto base = local_data_folder();
  return (base ? *base : fs::path()) / lib::kAppIdentifier / "instance";
}

// There are three outcomes: an error, a lock with both descriptors set (this is the first
// instance), or a lock with only `socket_path_` filled in (another instance runs), which is what
// hand_over needs.
lib::Result<InstanceLock, std::string> InstanceLock::acquire(const fs::path& folder) {
  if (auto ok = prepare_folder(folder); !ok) return lib::fail(ok.error());
  InstanceLock lock;
  lock.socket_path_ = folder / "socket";
  sockaddr_un addr{};
  if (!fill_address(lock.socket_path_, addr)) return lib::fail("路径过长: " + lib::quoted(lock.socket_path_));

  fs::path lock_path = folder / "lock";
  // O_CLOEXEC matters for the lock: a program started by this one would otherwise inherit the
  // descriptor and keep the flock after we end.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lib::fail("无法打开锁文件 " + lib::quoted(lock_path) + ": " + lib::os_error_text(errno));
  // The kernel drops the flock when its last descriptor closes, even after a crash, so a lock file
  // left on disk does not block the next start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return lock;  // another instance runs
    return lib::fail("无法锁定 " + lib::quoted(lock_path) + ": " + lib::os_error_text(err));
  }
  // Stored before the steps that can still fail, so that on an early return the destructor of
  // `lock` closes it.
  lock.lock_fd_ = fd;

  // We hold the lock, so a socket file left here belongs to an instance that has ended.
  ::unlink(lock.socket_path_.c_str());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return lib::fail("无法创建套接字: " + lib::os_error_text(errno));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
    int err = errno;
    ::close(s);
    return lib::fail("无法监听 " + lib::quoted(lock.socket_path_) + ": " + lib::os_error_text(err));
  }
  ::chmod(lock.socket_path_.c_str(), 0600);
  // Set only once bind and listen have succeeded, as the destructor takes it as the sign that the
  // socket file is ours to remove.
  lock.listen_fd_ = s;
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& o) noexcept
    : socket_path_(std::move(o.socket_path_)), lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_) {
  // With -1 in both, the destructor of `o` neither closes the descriptors nor removes the socket
  // file that now belong to this object.
  o.lock_fd_ = -1;
  o.listen_fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  // What this object held goes with `o`, which releases it.
  std::swap(socket_path_, o.socket_path_);
  std::swap(lock_fd_, o.lock_fd_);
  std::swap(listen_fd_, o.listen_fd_);
  return *this;
}

// The socket file goes before the lock is released. In the other order a new instance could take
// the lock and bind its socket, and this unlink would delete it.
InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Connecting is the whole request: nothing is written, only the answer is read. The retries and
// the wait for the answer share one deadline.
lib::Status<std::string> InstanceLock::hand_over(std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) return lib::fail("路径过长: " + lib::quoted(socket_path_));

  int s = -1;
  for (;;) {
    s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return lib::fail("无法创建套接字: " + lib::os_error_text(errno));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    ::close(s);
    // The running instance may have taken the lock an instant ago and not be listening yet.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || Clock::now() >= deadline)
      return lib::fail("无法连接正在运行的实例: " + lib::os_error_text(err));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!same_user(s)) {
    ::close(s);
    return lib::fail(std::string("正在运行的实例属于其他用户"));
  }
  std::string got;
  // A stream may deliver the three bytes in pieces, so reading goes on until they are all there,
  // the other side closes, an error comes or the time is up.
  while (got.size() < sizeof kAck - 1) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[8];
    ssize_t n = ::read(s, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  if (got != kAck) return lib::fail(std::string("正在运行的实例没有应答"));
  return lib::Unit{};
}

// Takes one waiting connection per call and does not block, as the socket is non-blocking. A
// failed accept is reported as None too.
InstanceLock::Incoming InstanceLock::accept_one() const {
  if (listen_fd_ < 0) return Incoming::None;
  int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (c < 0) return Incoming::None;
  if (!same_user(c)) {
    ::close(c);
    return Incoming::Refused;
  }
  // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE here. The result is
  // not needed, because the connection alone is the request.
  [[maybe_unused]] ssize_t n = ::send(c, kAck, sizeof kAck - 1, MSG_NOSIGNAL);
  ::close(c);
  return Incoming::Activate;
}

}  // namespace platform
