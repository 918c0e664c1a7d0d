#include "SealedSecret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "DebugTrace.h"
#include "PrivateFolder.h"
#include "SafeFile.h"

namespace {
constexpr char kPrefix[] = "sealed1:";

// The user's configuration folder; "" without XDG_CONFIG_HOME and HOME (never a folder
// other users share, such as /tmp).
std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  return {};
}

enum class KeyFile { Good, Missing, WrongLength, Unsafe };

KeyFile ReadKey(const std::string& Path, unsigned char* Key) {
  // Looked at before it is opened: a link, a pipe or a device in its place is refused
  // without being opened.
  struct stat st;
  int err = 0;
  const int fd = safefile::OpenPlainFile(Path, false, &st, &err);
  if (fd < 0) return err == ENOENT ? KeyFile::Missing : KeyFile::Unsafe;
  KeyFile result = KeyFile::Unsafe;
  if (st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
    // One byte more than a key is asked for, so a longer file shows.
    unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == ssize_t(crypto_secretbox_KEYBYTES)) {
      memcpy(Key, buffer, crypto_secretbox_KEYBYTES);
      result = KeyFile::Good;
    } else {
      result = KeyFile::WrongLength;
    }
    sodium_memzero(buffer, sizeof buffer);
  }
  close(fd);
  return result;
}

// Writes a new key through the one file writer (a private new file of mode 0600 beside the
// name, put in place whole): where the name is free (Replace false, so a key another
// process made first wins) or over the old file. A crash or a full disk leaves the old
// state, never a short key. The folder is made by the one folder maker.
bool WriteKey(const std::string& Path, bool Replace, unsigned char* Key) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string folder = Path.substr(0, slash);
  std::string real, why;
  int err = 0;
  const int dir = OpenUserFolder(folder, FolderRule::OwnerOnly, &real, &why, &err);
  if (dir < 0) {
    if (!why.empty()) DebugPrint("Zv4: %s\n", FolderRefusedLine("the key's folder", folder, why).c_str());
    return false;
  }
  crypto_secretbox_keygen(Key);
  safefile::FileWriter::Options how;
  how.NewMode = 0600;
  how.Sync = true;
  how.NoReplace = !Replace;
  err = safefile::ReplaceFileAt(dir, Path.substr(slash + 1),
                                std::string_view(reinterpret_cast<const char*>(Key), crypto_secretbox_KEYBYTES), how);
  close(dir);
  return err == 0;
}

bool LoadOrCreateKey(unsigned char* Key) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (sodium_init() < 0) return false;
  const std::string path = SecretKeyPath();
  if (path.empty()) {
    DebugPrint("Zv4: no HOME: no key for sealing secrets\n");
    return false;
  }
  switch (ReadKey(path, Key)) {
    case KeyFile::Good:
      return true;
    case KeyFile::Unsafe:
      DebugPrint("Zv4: the key file %s is not a private file of this user; not used\n", path.c_str());
      return false;
    case KeyFile::WrongLength:
      // What the old key sealed can no longer be unsealed; its owners drop it with a line.
      DebugPrint("Zv4: the key file %s has the wrong length; a new key replaces it\n", path.c_str());
      return WriteKey(path, true, Key);
    case KeyFile::Missing:
      break;
  }
  if (WriteKey(path, false, Key)) return true;
  return ReadKey(path, Key) == KeyFile::Good;  // another process made it first
}
}  // namespace

std::string SecretKeyPath() {
  const std::string dir = ConfigDir();
  return dir.empty() ? std::string() : dir + "/zv4-secret.key";
}

std::string SealSecret(const std::string& Plain) {
  if (Plain.empty()) return {};
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadOrCreateKey(key)) return {};
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + Plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(Plain.data()), Plain.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  std::string text(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return kPrefix + text;
}

bool UnsealSecret(const std::string& Sealed, std::string* Plain) {
  Plain->clear();
  if (Sealed.empty()) return true;
  if (Sealed.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
  std::string b64 = Sealed.substr(sizeof kPrefix - 1);
  std::vector<unsigned char> box(b64.size());
  size_t len = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadOrCreateKey(key)) return false;
  std::string out(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                      box.data() + crypto_secretbox_NONCEBYTES,
                                      len - crypto_secretbox_NONCEBYTES, box.data(), key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return false;
  *Plain = std::move(out);
  return true;
}
