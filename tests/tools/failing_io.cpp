// Preloaded into a program under test, as a failing device: ftruncate of
// the file named by ZEPHO_TEST_FAILING_TRUNCATE, pwrite to the file named
// by ZEPHO_TEST_FAILING_WRITE, and lsetxattr (the DOS attributes) of the
// file named by ZEPHO_TEST_FAILING_SETATTR from its second call on (the
// attributes are cleared, then cannot be set back) fail with EIO (names
// without their directory).
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Fails(int fd, const char* variable) {
  const char* name = std::getenv(variable);
  if (name == nullptr) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  if (base == nullptr || std::strcmp(base + 1, name) != 0) return false;
  errno = EIO;
  return true;
}

bool PathFails(const char* path, const char* variable) {
  const char* name = std::getenv(variable);
  const char* base = std::strrchr(path, '/');
  if (name == nullptr || std::strcmp(base == nullptr ? path : base + 1, name) != 0) return false;
  errno = EIO;
  return true;
}

template <typename F>
F Real(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
  if (Fails(fd, "ZEPHO_TEST_FAILING_TRUNCATE")) return -1;
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  return real(fd, length);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (Fails(fd, "ZEPHO_TEST_FAILING_WRITE")) return -1;
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, buf, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (Fails(fd, "ZEPHO_TEST_FAILING_WRITE")) return -1;
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  return real(fd, buf, n, at);
}

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  static int calls = 0;
  if (PathFails(path, "ZEPHO_TEST_FAILING_SETATTR") && ++calls > 1) return -1;
  static const auto real = Real<int (*)(const char*, const char*, const void*, size_t, int)>("lsetxattr");
  return real(path, name, value, size, flags);
}
