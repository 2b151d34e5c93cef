/*
 * Fills buffers with operating-system randomness, trying getrandom first and reading /dev/urandom
 * when that fails. If neither source delivers, it prints a message and aborts the process.
 */
#include "sorvane/core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sorvane {

namespace {

bool fill_getrandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped
    // and retries when a signal interrupts it.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_urandom(std::span<std::uint8_t> out) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

void os_random_fill(std::span<std::uint8_t> out) {
  // A getrandom failure part way through does no harm, because the fallback rewrites the whole
  // buffer from the start.
  if (fill_getrandom(out) || fill_urandom(out)) return;
  std::fprintf(stderr, "%s\n", kRandomUnavailable);
  std::abort();
}

Bytes os_random_bytes(std::size_t n) {
  Bytes out(n);
  os_random_fill(out);
  return out;
}

std::uint64_t os_random_u64() {
  std::uint8_t b[8];
  os_random_fill(b);
  return get_u64(b);
}

}  // namespace sorvane
