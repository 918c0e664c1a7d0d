#pragma once
// The virtual probe's USB serial function: the device side of the vendor requests and the
// bulk packets the serial driver uses (usbser/VirtualSerialWire.h), on a socket file
// "<name>.pvser" in the probe folder. It models a UART behind a USB function: bounded
// transmit and receive buffers, bytes that take their time on the line at the set baud
// rate and framing, a receive buffer that overruns when nobody reads it, status packets
// every latency period when there is no data, and an optional loopback of the line (TX to
// RX, RTS to CTS, DTR to DSR: with RTS/CTS flow control the transmitter waits while the
// host holds RTS low or the receive buffer is full).
//
// One thread serves it; tests read and change its state through With(), which holds its lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pvsim::serial {

struct SerialFunctionOptions {
  std::string Dir;              // the probe folder (checked as the virtual-device port's)
  std::string Name = "pvsim0";  // the socket file is "<Name>.pvser"
  bool Loopback = false;        // the line's output comes back as its input
  uint32_t TxBufferSize = 512;
  uint32_t RxBufferSize = 256;   // as small as a UART chip's: flow control keeps it from overrunning
  uint32_t LatencyMs = 16;      // a status packet after this long without data
};

// What the host set, as the function understood it.
struct LineSettings {
  uint32_t Baud = 9600;
  uint8_t DataBits = 8;
  char Parity = 'N';            // N O E M S
  uint8_t HalfStopBits = 2;     // 2 one, 3 one and a half, 4 two
  bool Break = false;
  uint8_t BaudRequest = 0;      // the vendor request that set the rate (3, 0x10 or 0x11)
  uint16_t FlowControl = 0;     // wIndex of request 2
};

struct SerialFunctionState {
  LineSettings Line;
  bool Configured = false;
  bool Dtr = false, Rts = false;   // as the host drives them
  bool Cts = true, Dsr = true;     // as the far end drives them (without loopback; reported
                                   // in every IN packet)
  bool Loopback = false;
  std::set<uint8_t> StalledRequests;  // vendor requests this function does not know
  std::vector<std::pair<uint8_t, uint16_t>> VendorLog;  // request, wValue, in order
  uint64_t Overruns = 0;           // received bytes lost to a full receive buffer
  uint64_t BytesOut = 0;           // bytes that left on the line
  std::string LineOutput;          // what left on the line (without loopback)
  uint32_t Connections = 0;
};

class SerialFunction {
 public:
  // Null with *Error when the folder or the socket cannot be used.
  static std::unique_ptr<SerialFunction> Start(const SerialFunctionOptions& Options, std::string* Error);
  ~SerialFunction();  // leaves the bus and ends the thread
  SerialFunction(const SerialFunction&) = delete;
  SerialFunction& operator=(const SerialFunction&) = delete;

  template <typename F>
  auto With(F&& Fn) {
    std::lock_guard<std::mutex> G(Lock);
    return Fn(State);
  }
  // Waits until Cond (called under the lock) holds; false after TimeoutMs.
  bool WaitUntil(const std::function<bool(SerialFunctionState&)>& Cond, int TimeoutMs);

  std::string SocketPath() const { return Path; }
  // Bytes that arrive on the line's input, at the line's pace.
  void SendLine(const std::string& Bytes);
  // Leaves the bus: the connection ends, the socket file goes.
  void Unplug();

  // The rate a divisor request (3) sets: 3 MHz divided by the divisor in eighths.
  static uint32_t DivisorRate(uint16_t Value, uint16_t Index);

 private:
  class Server;
  SerialFunction() = default;

  std::string Path;
  std::mutex Lock;
  std::condition_variable Changed;
  SerialFunctionState State;
  std::unique_ptr<Server> Impl;
};

}  // namespace pvsim::serial
