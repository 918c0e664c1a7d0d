#include "ComLink.h"
#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace usbser {

namespace {

std::string readLink(const std::string &path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

}  // namespace

std::string ComLinkFolder(std::string *error)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        *error = "XDG_RUNTIME_DIR is not set to an absolute path";
        return {};
    }
    const std::string folder = std::string(runtime) + "/qel";
    // The private folders' one rule: the folder the user's own with mode 0700, and every
    // folder above it the user's or root's and writable by nobody else unless sticky, so
    // that nobody can swap it for another between this check and the links made in it.
    std::string real, why;
    int err = 0;
    const int fd = OpenPrivateFolder(folder, &real, &why, &err);
    if (fd < 0) {
        *error = folder + ": " + (why.empty() ? std::string(strerror(err)) : "not a private folder of this user (" + why + ")");
        return {};
    }
    close(fd);
    return folder;
}

std::string ComLinkName(uint32_t portNumber) { return "COM" + std::to_string(portNumber); }

NtStatus CreateComLink(const std::string &folder, uint32_t portNumber, const std::string &target)
{
    const std::string path = folder + "/" + ComLinkName(portNumber);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (symlink(target.c_str(), path.c_str()) == 0)
            return StatusSuccess;
        if (errno != EEXIST)
            return StatusUnsuccessful;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return StatusObjectNameCollision;
        const std::string current = readLink(path);
        if (current == target)
            return StatusSuccess;
        if (access(current.c_str(), F_OK) == 0)
            return StatusObjectNameCollision;  // another port's live name
        unlink(path.c_str());                  // stale: its terminal is gone
    }
    return StatusObjectNameCollision;
}

bool RemoveComLink(const std::string &folder, uint32_t portNumber, const std::string &target)
{
    const std::string path = folder + "/" + ComLinkName(portNumber);
    if (readLink(path) != target)
        return false;
    return unlink(path.c_str()) == 0;
}

int LockComName(const std::string &folder, uint32_t portNumber)
{
    const std::string path = folder + "/" + ComLinkName(portNumber) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace usbser
