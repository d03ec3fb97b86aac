// Preloaded into a program under test: ftruncate fails with EIO, as on a
// failing device, for the file whose name is ZEPHO_TEST_FAILING_TRUNCATE.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int ftruncate(int fd, off_t length) {
  const char* name = std::getenv("ZEPHO_TEST_FAILING_TRUNCATE");
  if (name != nullptr) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      const char* base = std::strrchr(path, '/');
      if (base != nullptr && std::strcmp(base + 1, name) == 0) {
        errno = EIO;
        return -1;
      }
    }
  }
  using Real = int (*)(int, off_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ftruncate"));
  return real(fd, length);
}
