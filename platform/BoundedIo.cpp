/*
 * Sends on and connects sockets without blocking indefinitely, returning 0 or an errno value.
 */
#include "BoundedIo.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

// WaitMs bounds each stall, not the whole send: with 100, a slow reader that takes some bytes
// every 50 ms never times out. On an error part of the data may already be sent.
int SendWithin(int Fd, const void* Data, size_t Length, int WaitMs, int Wake) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(WaitMs < 0 ? 0 : WaitMs);
  auto deadline = Clock::now() + limit;
  const char* at = static_cast<const char*>(Data);
  size_t left = Length;
  do {
    const ssize_t n = send(Fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      at += n;
      left -= size_t(n);
      deadline = Clock::now() + limit;  // it takes what it is sent: its time starts again
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (wait <= 0) return ETIMEDOUT;
    pollfd p[2] = {{Fd, POLLOUT, 0}, {Wake, POLLIN, 0}};
    if (poll(p, Wake >= 0 ? 2 : 1, int(wait)) < 0 && errno != EINTR) return errno;
    // Wake is looked at only when the socket is full; its bytes stay unread.
    if (Wake >= 0 && p[1].revents) return ECANCELED;
  } while (left > 0);
  return 0;
}

// A connection that can't be made at once returns connect's error instead of waiting.
int ConnectNow(int Fd, const struct sockaddr* Address, socklen_t Length) {
  const int flags = fcntl(Fd, F_GETFL);
  if (flags < 0) return errno;
  if (!(flags & O_NONBLOCK) && fcntl(Fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  while (connect(Fd, Address, Length) != 0) {
    if (errno == EINTR) continue;
    // Saved before the fcntl below can overwrite errno.
    err = errno;
    break;
  }
  if (!(flags & O_NONBLOCK)) fcntl(Fd, F_SETFL, flags);
  return err;
}
