#pragma once
// Win32 error numbers as the suite's interfaces carry them, their message texts, and
// the one mapping from errno values to them. Every library of the suite reports its
// failures with these numbers (0 is success).
#include <cstdint>

namespace win32 {
enum : uint32_t {
  kSuccess = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kBadFormat = 11,
  kInvalidAccess = 12,
  kInvalidData = 13,
  kOutOfMemory = 14,
  kWriteProtect = 19,
  kBadUnit = 20,
  kNotReady = 21,
  kBadCommand = 22,
  kCrc = 23,
  kBadLength = 24,
  kWriteFault = 29,
  kReadFault = 30,
  kGenFailure = 31,
  kSharingViolation = 32,
  kHandleEof = 38,
  kNotSupported = 50,
  kUnexpectedNetworkError = 59,
  kFileExists = 80,
  kAlreadyAssigned = 85,
  kInvalidParameter = 87,
  kBrokenPipe = 109,
  kOpenFailed = 110,
  kBufferOverflow = 111,
  kDiskFull = 112,
  kSemTimeout = 121,
  kInsufficientBuffer = 122,
  kInvalidName = 123,
  kModNotFound = 126,
  kProcNotFound = 127,
  kBusy = 170,
  kAlreadyExists = 183,
  kBadExeFormat = 193,
  kFilenameExcedRange = 206,
  kFileTooLarge = 223,
  kBadPipe = 230,
  kPipeBusy = 231,
  kNoData = 232,
  kPipeNotConnected = 233,
  kMoreData = 234,
  kWaitTimeout = 258,
  kNoMoreItems = 259,
  kDirectory = 267,
  kPartialCopy = 299,
  kPipeConnected = 535,
  kOperationAborted = 995,
  kFileInvalid = 1006,
  kIoIncomplete = 996,
  kIoPending = 997,
  kNoAccess = 998,
  kRmodeApp = 1153,
  kDeviceNotConnected = 1167,
  kNotFound = 1168,
  kCancelled = 1223,
  kConnectionRefused = 1225,
  kFileCorrupt = 1392,
  kNoWildcardCharacters = 1417,
  kNoSystemResources = 1450,
  kTimeout = 1460,
  kIncorrectSize = 1462,
  kFunctionFailed = 1627,
  kRpcCommFailure = 1820,
};
}  // namespace win32

// The system message text for a Win32 error code, as the neutral-language message
// table words it, without the trailing line break. A code the table does not know
// gives "". The text is static and safe to use from any thread.
const char* Win32ErrorText(uint32_t Code);

// The Win32 error number that stands for a C library errno value.
uint32_t Win32FromErrno(int Errno);

// Win32FromErrno(errno): for "the system call just failed".
uint32_t LastWin32Error();
