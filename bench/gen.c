// Deterministic corpora for bench/run: every name, size, mode and time
// follows from the file's index, so two machines build the same trees.
//   gen flat DIR COUNT     long mixed-case names, 5 % dot-files, 1 % read-only
//   gen tree DIR           3 subdirectories per level, 8 levels below DIR, 20 files each
//   gen desc DIR COUNT [nodesc]   8.3 names, a DESCRIPT.ION line for each
//   gen ctrlz DIR COUNT    small text files in 20 directories, half ending in Ctrl-Z
//   gen fat DIR COUNT      source tree for the FAT image (8.3 names, some long)
//   gen scale DIR          20,000 directories breadth first, 10 children each, 50
//                          empty files in every one (1,000,000 files), 8.3 names
//   gen count-ctrlz DIR    prints how many regular files below DIR end in Ctrl-Z
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static const long kEpoch = 946684800;  // 2000-01-01 00:00:00 UTC

static void Fail(const char* what, const char* name) {
  fprintf(stderr, "gen: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void SetTime(int dirfd, const char* name, long index) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = kEpoch + index * 3637 % 700000000;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (utimensat(dirfd, name, ts, AT_SYMLINK_NOFOLLOW) != 0) Fail("time", name);
}

// Text of `size` bytes: short CR LF lines, then `ctrlz` Ctrl-Z bytes.
static void WriteFile(int dirfd, const char* name, long size, int ctrlz, mode_t mode, long index) {
  static char buf[65536];
  if (size + ctrlz > (long)sizeof buf) size = sizeof buf - ctrlz;
  for (long i = 0; i < size; ++i) buf[i] = (i % 40 == 38) ? '\r' : (i % 40 == 39) ? '\n' : (char)('a' + (index + i) % 26);
  for (int i = 0; i < ctrlz; ++i) buf[size + i] = 0x1A;
  int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) Fail("create", name);
  if (write(fd, buf, size + ctrlz) != size + ctrlz) Fail("write", name);
  if (mode != 0644 && fchmod(fd, mode) != 0) Fail("chmod", name);
  close(fd);
  SetTime(dirfd, name, index);
}

static int MakeDir(int parent, const char* name) {
  if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) Fail("mkdir", name);
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) Fail("open", name);
  return fd;
}

static const char* const kWords[] = {"Annual", "report", "Holiday", "photos", "Budget", "draft",
                                     "Meeting", "notes", "Invoice", "backup", "Project", "plan",
                                     "Old", "letters", "Final", "version", "Scan"};
static const char* const kExts[] = {"txt", "docx", "jpeg", "Backup", "c", "html", "tar.gz", "DAT"};
enum { kWordCount = sizeof kWords / sizeof kWords[0], kExtCount = sizeof kExts / sizeof kExts[0] };

static void Flat(int dirfd, long count) {
  char name[256];
  for (long i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "%s%s %s %s (%06ld).%s", i % 20 == 7 ? "." : "", kWords[i % kWordCount],
             kWords[(i / kWordCount + 3) % kWordCount], kWords[(i / 7) % kWordCount], i, kExts[i % kExtCount]);
    WriteFile(dirfd, name, i * 37 % 2048, 0, i % 100 == 50 ? 0444 : 0644, i);
  }
}

static long tree_dirs = 0;
static long tree_files = 0;

static void Tree(int dirfd, int depth) {
  char name[256];
  for (int f = 0; f < 20; ++f, ++tree_files) {
    if (f % 2 == 0)
      snprintf(name, sizeof name, "F%07ld.DAT", tree_files);
    else
      snprintf(name, sizeof name, "%s %s %ld.%s", kWords[tree_files % kWordCount],
               kWords[(tree_files / 3) % kWordCount], tree_files, kExts[tree_files % kExtCount]);
    WriteFile(dirfd, name, tree_files * 53 % 3000, 0, 0644, tree_files);
  }
  if (depth == 8) return;
  for (int d = 0; d < 3; ++d) {
    long index = ++tree_dirs;
    if (d == 0)
      snprintf(name, sizeof name, "D%07ld", index);
    else
      snprintf(name, sizeof name, "%s Folder %ld", kWords[index % kWordCount], index);
    int child = MakeDir(dirfd, name);
    Tree(child, depth + 1);
    close(child);
    SetTime(dirfd, name, index);
  }
}

static void Scale(int root) {
  enum { kDirs = 20000, kChildren = 10, kFiles = 50 };
  // Each directory by its parent's descriptor and name: breadth first.
  static int parent[kDirs];
  static char names[kDirs][16];
  int made = 1;
  long files = 0;
  for (int d = 0; d < kDirs; ++d) {
    // Down from the root by the names of the directories above.
    int chain[32], depth = 0;
    for (int up = d; up != 0; up = parent[up]) chain[depth++] = up;
    int fd = dup(root);
    for (int i = depth - 1; i >= 0; --i) {
      int next = openat(fd, names[chain[i]], O_RDONLY | O_DIRECTORY);
      if (next < 0) Fail("open", names[chain[i]]);
      close(fd);
      fd = next;
    }
    char name[16];
    for (int f = 0; f < kFiles; ++f, ++files) {
      snprintf(name, sizeof name, "F%07ld.DAT", files);
      WriteFile(fd, name, 0, 0, 0644, files);
    }
    for (int c = 0; c < kChildren && made < kDirs; ++c, ++made) {
      parent[made] = d;
      snprintf(names[made], sizeof names[made], "D%07d", made);
      close(MakeDir(fd, names[made]));
    }
    close(fd);
  }
}

static void Desc(int dirfd, long count, int with_desc) {
  char name[64];
  FILE* desc = NULL;
  if (with_desc) {
    int fd = openat(dirfd, "DESCRIPT.ION", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || !(desc = fdopen(fd, "w"))) Fail("create", "DESCRIPT.ION");
  }
  for (long i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "D%07ld.%s", i, i % 3 == 0 ? "TXT" : i % 3 == 1 ? "DOC" : "BAK");
    WriteFile(dirfd, name, i * 41 % 2048, 0, 0644, i);
    if (desc) {
      // Descriptions keep the lower-case names and CR LF lines that DOS writes.
      for (char* p = name; *p; ++p) *p = (char)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
      fprintf(desc, "%s %s %s, number %ld\r\n", name, kWords[i % kWordCount], kWords[(i / 5) % kWordCount], i);
    }
  }
  if (desc) {
    if (fclose(desc) != 0) Fail("write", "DESCRIPT.ION");
    SetTime(dirfd, "DESCRIPT.ION", count);
  }
}

static void CtrlZ(int dirfd, long count) {
  char name[64];
  int dirs = 20;
  for (int d = 0; d < dirs; ++d) {
    snprintf(name, sizeof name, "TEXT%02d", d);
    int sub = MakeDir(dirfd, name);
    for (long i = d; i < count; i += dirs) {
      char file[64];
      snprintf(file, sizeof file, "T%07ld.TXT", i);
      // Every other file ends in a run of one to three Ctrl-Z bytes.
      WriteFile(sub, file, 200 + i * 29 % 3800, i % 2 ? (int)(i / 2 % 3) + 1 : 0, 0644, i);
    }
    close(sub);
    SetTime(dirfd, name, d);
  }
}

// 3,000 files in FILES, and a tree TREE\Ln\Ln\Ln of 5 x 5 x 5 directories.
static void Fat(int dirfd, long count) {
  char name[64];
  int files = MakeDir(dirfd, "FILES");
  for (long i = 0; i < count; ++i) {
    if (i % 10 == 9)
      snprintf(name, sizeof name, "Long name %ld.text", i);
    else
      snprintf(name, sizeof name, "F%07ld.%s", i, i % 2 ? "TXT" : "DAT");
    WriteFile(files, name, i * 97 % 5000, 0, 0644, i);
  }
  close(files);
  SetTime(dirfd, "FILES", 1);
  int tree = MakeDir(dirfd, "TREE");
  long n = 0;
  for (int a = 0; a < 5; ++a) {
    snprintf(name, sizeof name, "A%d", a);
    int da = MakeDir(tree, name);
    for (int b = 0; b < 5; ++b) {
      snprintf(name, sizeof name, "B%d", b);
      int db = MakeDir(da, name);
      for (int c = 0; c < 5; ++c) {
        snprintf(name, sizeof name, "C%d", c);
        int dc = MakeDir(db, name);
        for (int f = 0; f < 4; ++f, ++n) {
          char file[64];
          snprintf(file, sizeof file, "T%07ld.TXT", n);
          WriteFile(dc, file, n * 131 % 9000, 0, 0644, n);
        }
        close(dc);
        SetTime(db, name, c);
      }
      close(db);
      snprintf(name, sizeof name, "B%d", b);
      SetTime(da, name, b);
    }
    close(da);
    snprintf(name, sizeof name, "A%d", a);
    SetTime(tree, name, a);
  }
  close(tree);
  SetTime(dirfd, "TREE", 2);
}

static long CountCtrlZ(int dirfd) {
  long found = 0;
  DIR* dir = fdopendir(dirfd);
  if (!dir) Fail("read", "directory");
  for (struct dirent* e; (e = readdir(dir));) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", e->d_name);
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY);
      if (sub < 0) Fail("open", e->d_name);
      found += CountCtrlZ(sub);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
      int fd = openat(dirfd, e->d_name, O_RDONLY);
      char last;
      if (fd < 0 || pread(fd, &last, 1, st.st_size - 1) != 1) Fail("read", e->d_name);
      close(fd);
      found += last == 0x1A;
    }
  }
  closedir(dir);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: gen flat|tree|desc|ctrlz|fat|scale|count-ctrlz DIR [COUNT] [nodesc]\n");
    return 2;
  }
  const char* mode = argv[1];
  long count = argc > 3 ? atol(argv[3]) : 0;
  if (strcmp(mode, "count-ctrlz") == 0) {
    int fd = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail("open", argv[2]);
    printf("%ld\n", CountCtrlZ(fd));
    return 0;
  }
  int dirfd = MakeDir(AT_FDCWD, argv[2]);
  if (strcmp(mode, "flat") == 0)
    Flat(dirfd, count);
  else if (strcmp(mode, "tree") == 0)
    Tree(dirfd, 0);
  else if (strcmp(mode, "scale") == 0)
    Scale(dirfd);
  else if (strcmp(mode, "desc") == 0)
    Desc(dirfd, count, !(argc > 4 && strcmp(argv[4], "nodesc") == 0));
  else if (strcmp(mode, "ctrlz") == 0)
    CtrlZ(dirfd, count);
  else if (strcmp(mode, "fat") == 0)
    Fat(dirfd, count);
  else {
    fprintf(stderr, "gen: unknown corpus %s\n", mode);
    return 2;
  }
  close(dirfd);
  SetTime(AT_FDCWD, argv[2], 0);
  return 0;
}
