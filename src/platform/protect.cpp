/*
 * Seals and opens secrets with libsodium's secretbox under a per-user key file. protect and
 * unprotect both go through load_key, which finds the path with protection_key_path and reads the
 * file with read_key. For protect only, load_key first creates a missing key with create_key. The
 * stored form is kMarker followed by standard Base64 of the nonce, MAC and ciphertext. The stack
 * copy of the key is wiped after sealing or opening.
 */
#include "platform/protect.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/home.hpp"
#include "platform/random.hpp"

namespace platform {

namespace {

constexpr std::string_view kMarker = "protected:v1:";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::string errno_text() { return std::strerror(errno); }

bool init_sodium() {
  // The function-local static runs sodium_init once, thread-safely, and reuses its outcome.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads exactly a key's worth of bytes; anything else is a damaged key file.
Result<void> read_key(const std::filesystem::path& path, Key& key, bool& missing) {
  // missing is true only for ENOENT, the one case in which load_key may create the key.
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return failure("Failed to read data protection key: " + errno_text());
  }
  std::size_t got = 0;
  unsigned char extra = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // One more readable byte means the file is longer than a key.
  bool longer = ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (got != key.size() || longer)
    return failure("Failed to read data protection key: key file is damaged");
  return {};
}

// Writes a fresh key beside the final name and links it into place, so concurrent first uses
// agree on one key and nobody ever reads a half-written file.
Result<void> create_key(const std::filesystem::path& path) {
  std::error_code ec;
  // Folders above the key's own folder are made with default modes and errors ignored. The key's
  // folder is made 0700, and an existing one is accepted as it is.
  std::filesystem::create_directories(path.parent_path().parent_path(), ec);
  if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
    return failure("Failed to create data protection key: " + errno_text());

  Key key;
  randombytes_buf(key.data(), key.size());
  auto salt = random_16();
  // Example: pid 4242 and salt bytes 1, 2, 3 give the suffix ".new-4242-197121". The pid and three
  // random bytes keep concurrent creators apart, and O_EXCL refuses a clash.
  std::string tmp = path.string() + ".new-" + std::to_string(::getpid()) + "-" +
                    std::to_string(salt[0] | (salt[1] << 8) | (salt[2] << 16));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failure("Failed to create data protection key: " + errno_text());
  std::size_t put = 0;
  bool ok = true;
  while (put < key.size()) {
    ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(key.data(), key.size());
  Result<void> made;
  // link fails with EEXIST when another creator linked first. That counts as success, and every
  // caller then reads the one linked key.
  if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST))
    made = failure("Failed to create data protection key: " + errno_text());
  ::unlink(tmp.c_str());
  return made;
}

Result<void> load_key(Key& key, bool create) {
  if (!init_sodium()) return failure("Failed to start data protection");
  auto path = protection_key_path();
  if (!path) return failure("Failed to find data protection key: no home directory");
  bool missing = false;
  auto read = read_key(*path, key, missing);
  // Only a missing file is created, and only when create is set. A damaged file or any other read
  // error is returned as it is.
  if (!read && missing && create) {
    if (auto created = create_key(*path); !created) return created;
    read = read_key(*path, key, missing);
  }
  return read;
}

}  // namespace

std::optional<std::filesystem::path> protection_key_path() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / "cobalt-relay" / "protection.key";
}

bool is_protected(std::string_view stored) { return stored.starts_with(kMarker); }

Result<std::string> protect(std::string_view plain) {
  Key key;
  if (auto loaded = load_key(key, true); !loaded) return Error{loaded.error()};

  // The buffer holds the nonce first, then secretbox_easy's MAC and ciphertext, so its size is
  // nonce + MAC + plaintext bytes.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());

  std::string out(kMarker);
  std::string encoded(sodium_base64_encoded_len(sealed.size(), kBase64), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), kBase64);
  // The encoded length counts a trailing NUL; trimming to strlen drops it.
  encoded.resize(std::strlen(encoded.c_str()));
  return out + encoded;
}

Result<std::string> unprotect(std::string_view stored) {
  if (!is_protected(stored)) return failure("value is not in protected form");
  std::string_view encoded = stored.substr(kMarker.size());
  // Decoded bytes never exceed the encoded length, so that length bounds the buffer.
  std::vector<unsigned char> sealed(encoded.size());
  std::size_t length = 0;
  // Decoding and the minimum length are checked before the key is loaded, so a damaged value is
  // reported even when there is no key file.
  if (!init_sodium() ||
      sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &length, nullptr, kBase64) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return failure("protected value is damaged");

  Key key;
  // false: unprotect never creates a key, and without one it fails with the read error.
  if (auto loaded = load_key(key, false); !loaded) return Error{loaded.error()};
  std::size_t plain_size = length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string plain(plain_size, '\0');
  int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
      length - crypto_secretbox_NONCEBYTES, sealed.data(), key.data());
  sodium_memzero(key.data(), key.size());
  // This fails whenever the MAC does not verify under the loaded key.
  if (opened != 0) return failure("protected value was not made with this user's key");
  return plain;
}

}  // namespace platform
