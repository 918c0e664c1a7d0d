#include "SealedSecret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
constexpr char kPrefix[] = "sealed1:";

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.config";
}

bool ReadKey(const std::string& Path, unsigned char* Key) {
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0 &&
            read(fd, Key, crypto_secretbox_KEYBYTES) == ssize_t(crypto_secretbox_KEYBYTES);
  close(fd);
  return ok;
}

bool LoadOrCreateKey(unsigned char* Key) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (sodium_init() < 0) return false;
  std::string path = SecretKeyPath();
  if (ReadKey(path, Key)) return true;
  mkdir(ConfigDir().c_str(), 0700);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ReadKey(path, Key);  // another process made it first
  crypto_secretbox_keygen(Key);
  bool ok = write(fd, Key, crypto_secretbox_KEYBYTES) == ssize_t(crypto_secretbox_KEYBYTES);
  close(fd);
  return ok;
}
}  // namespace

std::string SecretKeyPath() { return ConfigDir() + "/zv4-secret.key"; }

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
