#pragma once
// The names under which the signal scope Kandris serves its clients on the session bus,
// shared by the scope and by Zv4. The scope owns kKandrisService until a client creates
// its instance (one scope process per client); the client then talks to the process's
// unique name. Events are method calls on the client's sink object.
#include <cstdint>

namespace kandris {

inline constexpr char kService[] = "org.qel.Kandris";
inline constexpr char kServerPath[] = "/KandrisServer";
// CreateInstance, Release: the class object.
inline constexpr char kClassInterface[] = "org.qel.Kandris.KandrisServer";
// SetChSourceName, ChSample, SetClientName, Run, LoadState, SaveState, SetSampleRate,
// ChSamples.
inline constexpr char kServerInterface[] = "org.qel.Kandris.IKandrisServer";
// Advise (sink object path) -> cookie, Unadvise (cookie).
inline constexpr char kConnectionPointInterface[] = "org.qel.Kandris.IConnectionPoint";
// PleaseDisconnect, called on the client's sink.
inline constexpr char kEventsInterface[] = "org.qel.Kandris.IKandrisServerEvents";

// Errors: the D-Bus error name and the result code a client reports for it.
struct BusError {
  const char* Name;
  uint32_t Result;
};
inline constexpr BusError kNoConnection{"org.qel.Kandris.Error.NoConnection", 0x80040200u};
inline constexpr BusError kAdviseLimit{"org.qel.Kandris.Error.AdviseLimit", 0x80040201u};
inline constexpr BusError kCannotConnect{"org.qel.Kandris.Error.CannotConnect", 0x80040202u};
inline constexpr BusError kAccessDenied{"org.qel.Kandris.Error.AccessDenied", 0x80070005u};
inline constexpr BusError kAllErrors[] = {kNoConnection, kAdviseLimit, kCannotConnect, kAccessDenied};
// A settings file that could not be read or written (LoadState, SaveState): the message is
// the Win32 error's number in decimal, then a blank and the reason; the client's result is
// that error as an HRESULT (0x8007xxxx).
inline constexpr char kWin32ErrorName[] = "org.qel.Kandris.Error.Win32";
inline constexpr uint32_t HresultFromWin32(uint32_t Code) { return Code ? 0x80070000u | (Code & 0xFFFF) : 0; }

inline constexpr unsigned kSinkSlots = 5;

}  // namespace kandris
