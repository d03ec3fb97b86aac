// The least work that stripping trailing Ctrl-Z bytes can take: walk the
// tree, open each regular file, read its last bytes, cut the Ctrl-Z run.
// No names, attributes, questions or messages: the floor zfix is measured
// against.
//   floor_zfix DIR
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Strip(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  char buf[512];
  off_t end = st.st_size;
  // Backwards in blocks, in case the run is longer than one block.
  while (end > 0) {
    off_t start = end > (off_t)sizeof buf ? end - (off_t)sizeof buf : 0;
    ssize_t got = pread(fd, buf, (size_t)(end - start), start);
    if (got != end - start) return -1;
    ssize_t i = got;
    while (i > 0 && buf[i - 1] == 0x1A) --i;
    end = start + i;
    if (i > 0) break;
  }
  return end < st.st_size ? ftruncate(fd, end) : 0;
}

static int Walk(int dirfd) {
  DIR* dir = fdopendir(dirfd);
  if (!dir) return -1;
  int failed = 0;
  for (struct dirent* e; (e = readdir(dir));) {
    if (e->d_type == DT_DIR) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      failed |= sub < 0 || Walk(sub) != 0;
    } else if (e->d_type == DT_REG) {
      int fd = openat(dirfd, e->d_name, O_RDWR | O_NOFOLLOW);
      failed |= fd < 0 || Strip(fd) != 0;
      if (fd >= 0) close(fd);
    }
  }
  closedir(dir);
  return failed;
}

int main(int argc, char** argv) {
  int fd = open(argc > 1 ? argv[1] : ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0 || Walk(fd) != 0) {
    perror("floor_zfix");
    return 1;
  }
  return 0;
}
