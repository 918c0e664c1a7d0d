#pragma once
// The message pipes of the remote-control link, shared by both ends (Zv4 and the
// Zv4Remote library). A pipe is an AF_UNIX SOCK_SEQPACKET socket: one write is one
// message. Each end runs one receiving server (IpcServer) and opens the other end's
// pipe as a sending client (IpcClient). No call waits without a bound on the other end: a
// connect never waits, a write waits a bounded time (or not at all), and the server's own
// thread waits only on its pipes and its wake.
//
// The sockets live in the pipe folder UserRuntimeDir("zv4") (SystemInfo.h): the
// folder must be the user's own with mode 0700 (a symbolic link is refused), and every
// folder above it the user's or root's and writable by nobody else unless sticky
// (PrivateFolder.h), so no other user can swap it after the check; the socket is 0600, and both ends check that the peer runs as the same user
// (SO_PEERCRED). A pipe name may not hold '/', be "." or "..", or be too long for a
// socket path.
//
// Plain POSIX and the C++ library only: the Zv4Remote library uses it without Qt.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The largest message: the 8-byte header and 4096 data bytes (a read confirm).
constexpr uint32_t kIpcMessageMax = 8 + 4096;

// PipeState of the callback.
enum : int {
  kIpcDisconnected = 0,  // the client went away, or the pipe broke
  kIpcConnected = 1,     // a client connected
  kIpcMessage = 2,       // a message was received
};

// Runs on the server's own thread: it may only hand the state on (post it).
using IpcCallback = void (*)(uintptr_t User, int PipeState);

// One receiving pipe; owned by the caller and never moved while in use.
struct IpcServer {
  std::atomic<IpcCallback> Callback{nullptr};  // null: closed, no callback is made
  uintptr_t User = 0;
  int Pipe = -1;              // the listening socket
  int Client = -1;            // the connected client's socket (server thread only)
  int Wake[2] = {-1, -1};     // wakes the server thread (release, stop)
  std::thread Thread;
  std::mutex Lock;
  bool Running = false;       // the thread is meant to run
  bool ReadPermitted = false; // the owner released the buffer: read the next message
  std::atomic<uint32_t> PendingLength{0};  // received, not yet taken
  // The connections are numbered from 1 as they are accepted: the one served now (0 while
  // none is), and the one the waiting message came on.
  uint32_t Connections = 0;
  uint32_t Served = 0;
  uint32_t PendingFrom = 0;
  char Name[108] = {};        // the socket's path
  uint8_t Buffer[kIpcMessageMax] = {};
};

struct IpcClient {
  int Handle = -1;  // the sending socket; -1 closed
  char Name[108] = {};
};

// The pipe folder, created 0700 when missing; "" (and *Error: 5 for a folder the rule
// refuses) when it is not the user's own with mode 0700, a folder above it is another
// user's or writable by others, or it cannot be made.
std::string IpcPipeFolder(uint32_t* Error);
// The socket path of a pipe name, or "" with the error (123 bad name, 206 too long, or
// the folder's error).
std::string IpcPipePath(const char* Name, uint32_t* Error);

// Creates the pipe and starts the thread that waits for its client. 0 or the Win32
// error: 231 when a live server already has the name (a stale socket file is removed
// and bound again once), 5 for a folder that is not the user's own.
uint32_t IpcInitServer(IpcServer* Server, uintptr_t User, const char* Name, IpcCallback Callback);
// Takes the received message: the buffer and *Length, or null and 0 when none waits; with
// From, the number of the connection it came on.
const uint8_t* IpcGetMessage(IpcServer* Server, uint32_t* Length, uint32_t* From = nullptr);
// Whether the connection of that number is still the one served and its client has not
// closed its end (messages it sent before may still wait unread).
bool IpcClientPresent(IpcServer* Server, uint32_t Connection);
// The owner is done with the buffer: the next message may be read. Called after every
// IpcGetMessage; the first call after a connect starts the reading.
void IpcReleaseMessage(IpcServer* Server);
// No callback after this; stops the thread, closes and removes the pipe.
void IpcCloseServer(IpcServer* Server);

// Ends the connection of that number if it is still the one served: its client sees its
// pipe closed, and the server reports it gone (kIpcDisconnected) and waits for the next.
void IpcDropClient(IpcServer* Server, uint32_t Connection);

// Opens the pipe of that name for sending; the peer must run as the same user. Never
// waits: 0 or the Win32 error (2 when there is no server, 231 when its queue of
// connections is full).
uint32_t IpcOpenClient(IpcClient* Client, const char* Name);
void IpcCloseClient(IpcClient* Client);
// How long a write waits at most for a reader that lets its pipe fill (the pipe's default
// time-out).
constexpr int kIpcWriteWaitMs = 5000;
// One message; 0 or the Win32 error (233 when the client is closed, 87 over the limit, 232
// when the reader went away, 258 when the pipe stayed full for WaitMs; 0 asks for no wait:
// the message goes now or not at all).
uint32_t IpcWrite(IpcClient* Client, const void* Data, uint32_t Length, int WaitMs = kIpcWriteWaitMs);
