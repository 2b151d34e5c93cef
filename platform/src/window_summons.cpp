/*
 * Lets a running window own a Unix-domain socket in its data folder so that a second launch can
 * ask it to come forward. bind_in holds the folder open by descriptor, replaces only an old
 * socket, binds, narrows the mode to 0600 and records the new file's device and inode.
 * SummonsListener::listen hands that socket to an Asio acceptor and starts an accept loop that
 * calls `summoned` for each connection from the same effective user. summon_running_window is the
 * asking side and reports true only when a connect succeeds. The destructor deletes the socket
 * file only while it is still the one this listener made.
 */
#include "sorvane/platform/window_summons.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "sorvane/core/log.h"
#include "sorvane/platform/log_names.h"

namespace sorvane {

namespace fs = std::filesystem;

// Both descriptors stay -1 until opened; `made` is the bound socket's stat, kept so the destructor
// can tell its own file from a replacement.
struct SummonsListener::Made {
  int socket_fd = -1;
  int folder_fd = -1;
  struct stat made {};
};

namespace {

auto log() { return logger(kDesktopLog); }

std::string errno_text(int error) { return std::strerror(error); }

// The socket's address by way of the open folder: a socket address holds
// at most 107 bytes, and a data folder's path may be longer.
sockaddr_un address_in(int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The /proc/self/fd path names the folder through the descriptor opened earlier, so the address
  // stays short; the copy includes the terminating NUL.
  const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSummonsSocketFile;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// O_PATH is enough: the descriptor is only used for *at calls and the /proc path, never read.
int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Resetting to -1 makes a repeated call harmless, so cleanup can run on partly built state.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<SummonsListener::Made> bind_in(const fs::path& folder) {
  SummonsListener::Made made;
  const fs::path where = folder / kSummonsSocketFile;
  made.folder_fd = open_folder(folder);
  if (made.folder_fd < 0) return Error{"cannot open the data folder " + folder.string() + ": " + errno_text(errno)};
  // Every failure after the folder opens goes through here, closing whichever descriptors are open
  // by then.
  auto fail = [&](std::string reason) -> Result<SummonsListener::Made> {
    close_fd(made.socket_fd);
    close_fd(made.folder_fd);
    return Error{std::move(reason)};
  };
  // Only a socket is ours to replace: any other file under that name is the
  // user's, and stays.
  struct stat there {};
  // AT_SYMLINK_NOFOLLOW makes a symlink under that name count as "not a socket", so it is left
  // alone.
  if (::fstatat(made.folder_fd, kSummonsSocketFile, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(there.st_mode)) return fail(where.string() + " is in the way: it is not a socket");
    // ENOENT is tolerated: the file may vanish between the stat and the unlink.
    if (::unlinkat(made.folder_fd, kSummonsSocketFile, 0) != 0 && errno != ENOENT)
      return fail("cannot remove the old socket " + where.string() + ": " + errno_text(errno));
  }
  // Non-blocking, as the Asio acceptor that takes over this descriptor expects.
  made.socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (made.socket_fd < 0) return fail("cannot make a socket: " + errno_text(errno));
  const sockaddr_un address = address_in(made.folder_fd);
  if (::bind(made.socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail("cannot make the socket " + where.string() + ": " + errno_text(errno));
  // The folder already keeps others out; the socket does so too.
  if (::fchmodat(made.folder_fd, kSummonsSocketFile, 0600, 0) != 0 ||
      ::fstatat(made.folder_fd, kSummonsSocketFile, &made.made, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(made.socket_fd, 8) != 0) {
    // errno is saved before unlinkat can overwrite it, and the half-set-up socket file is removed.
    const int error = errno;
    ::unlinkat(made.folder_fd, kSummonsSocketFile, 0);
    return fail("cannot listen on " + where.string() + ": " + errno_text(error));
  }
  return made;
}

bool from_own_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the credentials the peer had when it connected; only a matching effective
  // uid counts.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

Result<std::shared_ptr<SummonsListener>> SummonsListener::listen(boost::asio::any_io_executor executor,
                                                                 const fs::path& folder,
                                                                 std::function<void()> summoned) {
  auto made = bind_in(folder);
  if (!made) return Error{made.error()};
  // The listener must be owned by a shared_ptr before accept_next runs, because the accept handler
  // holds a weak_from_this, which is empty until then.
  std::shared_ptr<SummonsListener> listener(
      new SummonsListener(std::move(executor), std::move(made).value(), std::move(summoned)));
  listener->accept_next();
  return listener;
}

SummonsListener::SummonsListener(boost::asio::any_io_executor executor, Made made, std::function<void()> summoned)
    : acceptor_(std::move(executor)),
      folder_fd_(made.folder_fd),
      dev_(made.made.st_dev),
      ino_(made.made.st_ino),
      summoned_(std::move(summoned)) {
  // From here the acceptor owns socket_fd and closes it; folder_fd_ stays with this object until
  // the destructor.
  acceptor_.assign(boost::asio::local::stream_protocol(), made.socket_fd);
}

SummonsListener::~SummonsListener() {
  boost::system::error_code ignored;
  // Closing cancels any pending accept, whose handler then sees operation_aborted and stops.
  acceptor_.close(ignored);
  // A later holder of the folder may have put its own socket there.
  struct stat there {};
  if (::fstatat(folder_fd_, kSummonsSocketFile, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == dev_ &&
      there.st_ino == ino_)
    ::unlinkat(folder_fd_, kSummonsSocketFile, 0);
  ::close(folder_fd_);
}

void SummonsListener::accept_next() {
  // Each completed accept arms the next one. The handler holds only a weak reference, so a pending
  // accept does not keep the listener alive.
  acceptor_.async_accept([weak = weak_from_this()](boost::system::error_code ec,
                                                    boost::asio::local::stream_protocol::socket peer) {
    auto self = weak.lock();
    if (!self || ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: asks wait a moment rather than spin.
      log()->warn("the window's socket could not take an ask: {}", ec.message());
      // The timer captures its own shared_ptr in its handler, which keeps it alive until the wait
      // ends.
      auto timer = std::make_shared<boost::asio::steady_timer>(self->acceptor_.get_executor(), std::chrono::seconds(1));
      timer->async_wait([weak, timer](boost::system::error_code waited) {
        // A cancelled wait carries an error, and then the loop is not resumed.
        if (auto again = weak.lock(); again && !waited) again->accept_next();
      });
      return;
    }
    const bool own = from_own_user(peer.native_handle());
    // The connection carries no data; its arrival alone is the request, so it is closed at once.
    peer.close(ec);
    // summoned_ runs on the acceptor's executor before the next accept is armed.
    if (own) self->summoned_();
    self->accept_next();
  });
}

// False when the folder cannot be opened, a socket cannot be made or nothing accepts the
// connection; no descriptor is left open on any path.
bool summon_running_window(const fs::path& folder) {
  int folder_fd = open_folder(folder);
  if (folder_fd < 0) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool taken = false;
  if (fd >= 0) {
    const sockaddr_un address = address_in(folder_fd);
    // A local connection completes at once or not at all; a full backlog
    // (EAGAIN) means the holder is not answering, and no one waits on it.
    taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
  }
  ::close(folder_fd);
  return taken;
}

}  // namespace sorvane
