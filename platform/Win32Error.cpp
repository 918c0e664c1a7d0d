/*
 * Turns errno values into Win32 error numbers, and those numbers into message texts.
 * Win32ErrorText searches a constant table, while Win32FromErrno is a switch with a general
 * failure code as its fallback, and LastWin32Error feeds it the current errno. The two halves
 * share only the numbers: a code newly returned by the switch also needs a table row, or its text
 * comes out empty.
 */
#include "Win32Error.h"

#include <cerrno>
#include <cstddef>

namespace {
// One row of the message table. Text points to a string literal, so a lookup result stays valid
// for the whole run and must not be freed. The lookup bisects on Code, so a row out of order could
// become impossible to find, and of two rows with the same code only one would be reached. Code is
// unsigned, which is why the 0x8004.... values belong after 1820 and not before 0.
struct ErrorText {
  uint32_t Code;
  const char* Text;
};

// Kept sorted by code.
constexpr ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {59, "An unexpected network error occurred."},
    {80, "The file exists."},
    {85, "The local device name is already in use."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The file is not a valid application."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {535, "There is a process on other end of the pipe."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1153, "The specified program was written for an earlier version of Windows."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1225, "The remote computer refused the network connection."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1417, "No wildcard characters found."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1462, "Incorrect size argument."},
    {1627, "Function failed during execution."},
    {1820, "A communications failure occurred during a remote procedure call."},
    // Result codes of the scope's automation interface.
    {0x80040154u, "Class not registered"},
    {0x80040200u, "The connection point has no such connection."},
    {0x80040201u, "The connection point has no room for another sink."},
    {0x80040202u, "The sink does not support the event interface."},
    {0x80070005u, "Access is denied."},
    {0x80080005u, "Server execution failed"},
};
}  // namespace

// Binary search over the half-open range from lo to hi: rows before lo have smaller codes, rows
// from hi on have larger ones. A missing code such as 7, which falls between the rows 6 and 8,
// shrinks the range to nothing and yields an empty string, never null.
const char* Win32ErrorText(uint32_t Code) {
  std::size_t lo = 0, hi = sizeof(kTexts) / sizeof(kTexts[0]);
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (kTexts[mid].Code == Code) return kTexts[mid].Text;
    // The row at mid is already ruled out, so lo goes one past it; with lo = mid a range of one
    // row would never shrink.
    if (kTexts[mid].Code < Code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return "";
}

// Several errno values share one result, so the mapping cannot be reversed. On Linux EAGAIN equals
// EWOULDBLOCK and ENOTSUP equals EOPNOTSUPP; adding a case for the twin would be a duplicate label
// and not compile.
uint32_t Win32FromErrno(int Errno) {
  switch (Errno) {
    // An errno of 0 maps to success, so call this only once a failure is known.
    case 0: return win32::kSuccess;
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    // Too many symbolic links, or a link refused by O_NOFOLLOW, counts as a path that does not
    // lead anywhere.
    case ELOOP: return win32::kPathNotFound;
    case EMFILE:
    case ENFILE: return win32::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    // Opening a directory for writing fails with EISDIR; Win32 likewise answers access denied when
    // a directory is opened as a plain file.
    case EISDIR: return win32::kAccessDenied;
    case EBADF: return win32::kInvalidHandle;
    case ENOMEM: return win32::kNotEnoughMemory;
    case EROFS: return win32::kWriteProtect;
    case ENXIO:
    case ENODEV: return win32::kDeviceNotConnected;
    case EIO: return win32::kGenFailure;
    case EBUSY:
    case ETXTBSY: return win32::kBusy;
    case EEXIST: return win32::kFileExists;
    case EINVAL: return win32::kInvalidParameter;
    case EPIPE:
    case ECONNRESET: return win32::kBrokenPipe;
    case ENOSPC: return win32::kDiskFull;
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    // A non-blocking call that has nothing to transfer gives 232, which keeps it apart from a
    // vanished peer, reported as 109 above.
    case EAGAIN: return win32::kNoData;
    case ENOTCONN: return win32::kPipeNotConnected;
    // This is 1460; kSemTimeout (121) and kWaitTimeout (258) are different numbers, so a caller
    // testing for a timed-out system call must compare with kTimeout.
    case ETIMEDOUT: return win32::kTimeout;
    case EINTR:
    // After this mapping an interrupted call looks the same as a cancelled one. Code that wants to
    // retry on EINTR has to test errno itself first.
    case ECANCELED: return win32::kOperationAborted;
    case ECONNREFUSED: return win32::kConnectionRefused;
    case ENOEXEC: return win32::kBadExeFormat;
    case ENOTSUP: return win32::kNotSupported;
    case EFAULT: return win32::kNoAccess;
    case ENODATA: return win32::kHandleEof;
    case EFBIG: return win32::kFileTooLarge;  // past the file-size limit (ulimit -f)
    case EOVERFLOW: return win32::kIncorrectSize;
    // The fallback is nonzero, so an unlisted errno is still seen as a failure.
    default: return win32::kFunctionFailed;
  }
}

// Reads errno at the moment of the call, so it must come before any other call that may overwrite
// it. TickThread::Start, for one, keeps the result before it closes the timer descriptor.
uint32_t LastWin32Error() { return Win32FromErrno(errno); }
