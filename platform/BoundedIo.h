#pragma once
// Sockets and pipes that talk to another process never wait on it without a bound: a peer
// that stops reading (stopped in a debugger, hung, hostile) or a server whose queue of
// connections is full cannot hold the caller. Plain POSIX: every library and program of the
// suite takes it.
#include <sys/socket.h>

#include <cstddef>

// Sends all of Data on Fd (one message on a datagram or packet socket), waiting for a peer
// that lets its queue fill for at most WaitMs while it takes nothing (0: not at all), and
// not once Wake (when not -1) is readable. 0, or an errno value: ETIMEDOUT when the queue stayed full,
// ECANCELED when woken, EPIPE when the reader went away, ... Whatever Fd's own mode; never
// raises SIGPIPE. Bytes of a stream sent before a failure stay sent.
int SendWithin(int Fd, const void* Data, size_t Length, int WaitMs, int Wake = -1);

// Connects the socket Fd (a Unix-domain one, which connects at once or not at all) without
// waiting: a server whose queue of connections is full fails with EAGAIN instead of holding
// the caller until it accepts. 0 or an errno value; Fd keeps its own mode.
int ConnectNow(int Fd, const struct sockaddr* Address, socklen_t Length);
