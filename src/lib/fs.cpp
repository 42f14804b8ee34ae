// The fs library: directories (listing, walking, making, removing), file
// attributes, links, the working directory and temporary directories, over
// the POSIX calls. Failures of the system are returned as nil, "path:
// system text" and the error number; misuse raises argument errors. A
// function whose name begins with "l" never follows a symbolic link, and
// fs.walk never descends through one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "kezaux.h"

namespace {

const char DIR_HANDLE[] = "fs.dir";

// The payload of a directory userdata; closed exactly when dir is null.
struct DirHandle {
  DIR *dir;
};

int fail(KezThread *T, const char *path) { return kezaux_pushfilestatus(T, 0, path); }

// A path argument: a string without zero bytes (the system would stop at
// the first one and act on another path).
const char *check_path(KezThread *T, int arg) {
  size_t length;
  const char *path = kezaux_checkstring(T, arg, &length);
  kezaux_argcheck(T, strlen(path) == length, arg, "path contains a zero byte");
  return path;
}

bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- directory handles ----

void close_dir(DirHandle *d) {
  if (d->dir != nullptr) closedir(d->dir);
  d->dir = nullptr;
}

// Pushes a closed handle, safe to collect before it is opened.
DirHandle *new_dir(KezThread *T) {
  DirHandle *d = static_cast<DirHandle *>(kez_makeuserdata(T, sizeof(DirHandle)));
  d->dir = nullptr;
  kezaux_setnamedmetatable(T, DIR_HANDLE);
  return d;
}

// Opens a directory, NULL with errno set on failure; without follow, a
// symbolic link is refused even when it took the place of a directory
// since that was listed. Handles that loops abandoned wait for the
// collector; when the process runs out of descriptors, one full collection
// closes them and the open is tried again.
DIR *try_open_dir(const char *path, bool follow) {
  if (follow) return opendir(path);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return dir;
}

DIR *open_dir(KezThread *T, const char *path, bool follow) {
  DIR *dir = try_open_dir(path, follow);
  if (dir == nullptr && (errno == EMFILE || errno == ENFILE)) {
    kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
    dir = try_open_dir(path, follow);
  }
  return dir;
}

int open_error(KezThread *T, const char *path, int code) {
  return kezaux_error(T, "cannot open directory '%s' (%s)", path, strerror(code));
}

// Reads the next entry other than "." and ".."; at the end, or on a
// failure, the handle is closed first (*error holds the error number).
struct dirent *next_entry(DirHandle *d, int *error) {
  *error = 0;
  while (d->dir != nullptr) {
    errno = 0;
    struct dirent *e = readdir(d->dir);
    if (e == nullptr) {
      *error = errno;
      close_dir(d);
      return nullptr;
    }
    const char *n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    return e;
  }
  return nullptr;
}

DirHandle *check_dir(KezThread *T) { return static_cast<DirHandle *>(kezaux_checkuserdata(T, 1, DIR_HANDLE)); }

int dir_close(KezThread *T) {
  DirHandle *d = check_dir(T);
  if (d->dir == nullptr) return kezaux_error(T, "attempt to use a closed directory");
  close_dir(d);
  kez_pushboolean(T, 1);
  return 1;
}

int dir_gc(KezThread *T) {
  close_dir(check_dir(T));
  return 0;
}

int dir_tostring(KezThread *T) {
  DirHandle *d = check_dir(T);
  if (d->dir == nullptr)
    kez_pushliteral(T, "directory (closed)");
  else
    kez_pushfstring(T, "directory (%p)", static_cast<void *>(d->dir));
  return 1;
}

const KezLibEntry DIR_METHODS[] = {
    {"close", dir_close},
    {"__gc", dir_gc},
    {"__tostring", dir_tostring},
    {nullptr, nullptr},
};

// ---- fs.list ----

// Upvalues: 1 the handle, 2 the directory's path.
int list_next(KezThread *T) {
  DirHandle *d = static_cast<DirHandle *>(kez_touserdata(T, KEZ_UPVALUE_INDEX(1)));
  int error;
  struct dirent *e = next_entry(d, &error);
  if (e != nullptr) {
    kez_pushstring(T, e->d_name);
    return 1;
  }
  if (error != 0)
    return kezaux_error(T, "cannot read directory '%s' (%s)", kez_tostring(T, KEZ_UPVALUE_INDEX(2), nullptr),
                        strerror(error));
  return 0;
}

// fs.list(path): an iterator over the names, and the handle as the loop
// state, so that a loop left early can close it at once.
int fs_list(KezThread *T) {
  const char *path = check_path(T, 1);
  kez_settopindex(T, 1);
  DirHandle *d = new_dir(T);
  d->dir = open_dir(T, path, true);
  if (d->dir == nullptr) return open_error(T, path, errno);
  kez_pushcopy(T, -1);
  kez_pushstring(T, path);
  kez_pushnativeclosure(T, list_next, 2);
  kez_insert(T, -2);
  return 2;
}

// ---- attributes ----

const char *type_name(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "link";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "char device";
  if (S_ISBLK(mode)) return "block device";
  return "other";
}

// "rwxr-xr-x", with the set-id and sticky bits shown as ls shows them.
void mode_text(mode_t mode, char out[10]) {
  const char letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) out[i] = (mode & (0400 >> i)) ? letters[i] : '-';
  if (mode & S_ISUID) out[2] = (mode & S_IXUSR) ? 's' : 'S';
  if (mode & S_ISGID) out[5] = (mode & S_IXGRP) ? 's' : 'S';
  if (mode & S_ISVTX) out[8] = (mode & S_IXOTH) ? 't' : 'T';
  out[9] = '\0';
}

// Parses the form mode_text writes; false when the text is not one.
bool parse_mode(const char *s, size_t length, mode_t *out) {
  if (length != 9) return false;
  const char letters[] = "rwxrwxrwx";
  mode_t mode = 0;
  for (int i = 0; i < 9; i++) {
    mode_t bit = 0400 >> i;
    char c = s[i];
    if (c == '-') continue;
    if (c == letters[i]) {
      mode |= bit;
      continue;
    }
    mode_t special = i == 2 ? S_ISUID : i == 5 ? S_ISGID : i == 8 ? S_ISVTX : 0;
    char on = i == 8 ? 't' : 's', off = i == 8 ? 'T' : 'S';
    if (special == 0 || (c != on && c != off)) return false;
    mode |= special | (c == on ? bit : 0);
  }
  *out = mode;
  return true;
}

double seconds(const struct timespec &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const char *const STAT_FIELDS[] = {"type", "size", "mode",  "uid",   "gid",   "ino",
                                   "dev",  "nlink", "atime", "mtime", "ctime", nullptr};

void push_stat_field(KezThread *T, const struct stat &st, int field) {
  char mode[10];
  switch (field) {
    case 0: kez_pushstring(T, type_name(st.st_mode)); break;
    case 1: kez_pushnumber(T, static_cast<double>(st.st_size)); break;
    case 2:
      mode_text(st.st_mode, mode);
      kez_pushstring(T, mode);
      break;
    case 3: kez_pushnumber(T, static_cast<double>(st.st_uid)); break;
    case 4: kez_pushnumber(T, static_cast<double>(st.st_gid)); break;
    case 5: kez_pushnumber(T, static_cast<double>(st.st_ino)); break;
    case 6: kez_pushnumber(T, static_cast<double>(st.st_dev)); break;
    case 7: kez_pushnumber(T, static_cast<double>(st.st_nlink)); break;
    case 8: kez_pushnumber(T, seconds(st.st_atim)); break;
    case 9: kez_pushnumber(T, seconds(st.st_mtim)); break;
    default: kez_pushnumber(T, seconds(st.st_ctim)); break;
  }
}

int push_stat(KezThread *T, int (*get)(const char *, struct stat *)) {
  const char *path = check_path(T, 1);
  int field = kez_isnoneornil(T, 2) ? -1 : kezaux_checkoption(T, 2, nullptr, STAT_FIELDS);
  struct stat st;
  if (get(path, &st) != 0) return fail(T, path);
  if (field >= 0) {
    push_stat_field(T, st, field);
    return 1;
  }
  kez_maketable(T, 0, 11);
  for (int i = 0; STAT_FIELDS[i] != nullptr; i++) {
    push_stat_field(T, st, i);
    kez_setnamedfield(T, -2, STAT_FIELDS[i]);
  }
  return 1;
}

int fs_stat(KezThread *T) { return push_stat(T, stat); }
int fs_lstat(KezThread *T) { return push_stat(T, lstat); }

// true or false when the answer is known; a failure that leaves it open
// (a loop of links, a directory that may not be searched) is returned as
// the failure triple, which is false to a test as well.
int test_path(KezThread *T, bool (*accept)(mode_t)) {
  const char *path = check_path(T, 1);
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return fail(T, path);
    kez_pushboolean(T, 0);
    return 1;
  }
  kez_pushboolean(T, accept(st.st_mode));
  return 1;
}

bool any_type(mode_t) { return true; }
bool directory_type(mode_t mode) { return S_ISDIR(mode); }
bool file_type(mode_t mode) { return S_ISREG(mode); }

int fs_exists(KezThread *T) { return test_path(T, any_type); }
int fs_isdir(KezThread *T) { return test_path(T, directory_type); }
int fs_isfile(KezThread *T) { return test_path(T, file_type); }

// ---- making and changing ----

// mkdir -p: every missing directory along the path is made; one that is
// there already is no failure. A failure names the part that failed.
int make_parents(KezThread *T, const char *path) {
  std::string p(path);
  size_t at = 0;
  while (at < p.size() && p[at] == '/') at++;
  for (;;) {
    size_t slash = p.find('/', at);
    std::string part = slash == std::string::npos ? p : p.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0) {
      int error = errno;
      if (!is_directory(part.c_str())) {
        errno = error;
        return fail(T, part.c_str());
      }
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
    while (at < p.size() && p[at] == '/') at++;
    if (at >= p.size()) break;  // trailing slashes
  }
  kez_pushboolean(T, 1);
  return 1;
}

int fs_mkdir(KezThread *T) {
  const char *path = check_path(T, 1);
  if (kez_toboolean(T, 2)) return make_parents(T, path);
  return kezaux_pushfilestatus(T, mkdir(path, 0777) == 0, path);
}

int fs_rmdir(KezThread *T) {
  const char *path = check_path(T, 1);
  return kezaux_pushfilestatus(T, rmdir(path) == 0, path);
}

int fs_chdir(KezThread *T) {
  const char *path = check_path(T, 1);
  return kezaux_pushfilestatus(T, chdir(path) == 0, path);
}

int fs_cwd(KezThread *T) {
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (size_t size = KEZ_AUX_BUFFER_SIZE;; size *= 2) {
    char *p = kezaux_reservebuffer(&b, size);
    if (getcwd(p, size) != nullptr) {
      kezaux_commit(&b, strlen(p));
      kezaux_finishbuffer(&b);
      return 1;
    }
    if (errno != ERANGE) return fail(T, nullptr);
  }
}

int fs_chmod(KezThread *T) {
  const char *path = check_path(T, 1);
  mode_t mode = 0;
  if (kez_type(T, 2) == KEZ_TYPE_NUMBER) {
    int64_t bits = kezaux_checkinteger(T, 2);
    kezaux_argcheck(T, bits >= 0 && bits <= 07777, 2, "invalid mode");
    mode = static_cast<mode_t>(bits);
  } else {
    size_t length;
    const char *text = kezaux_checkstring(T, 2, &length);
    kezaux_argcheck(T, parse_mode(text, length, &mode), 2, "invalid mode");
  }
  return kezaux_pushfilestatus(T, chmod(path, mode) == 0, path);
}

// A time argument in seconds, fractions kept to the nanosecond; absent or
// nil leaves *t as it was.
void opt_time(KezThread *T, int arg, struct timespec *t) {
  if (kez_isnoneornil(T, arg)) return;
  double value = kezaux_checknumber(T, arg);
  // The bound keeps the conversion to a 64-bit time defined.
  kezaux_argcheck(T, std::fabs(value) < 4e18, arg, "time out of range");
  double whole = std::floor(value);
  long nanoseconds = std::lround((value - whole) * 1e9);
  if (nanoseconds >= 1000000000L) {
    whole += 1;
    nanoseconds -= 1000000000L;
  }
  t->tv_sec = static_cast<time_t>(whole);
  t->tv_nsec = nanoseconds;
}

// fs.touch(path [, atime [, mtime]]): makes an empty file when there is
// none, and sets the times (default now; mtime defaults to atime).
int fs_touch(KezThread *T) {
  const char *path = check_path(T, 1);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  opt_time(T, 2, &times[0]);
  times[1] = times[0];
  opt_time(T, 3, &times[1]);
  if (utimensat(AT_FDCWD, path, times, 0) == 0) {
    kez_pushboolean(T, 1);
    return 1;
  }
  if (errno != ENOENT) return fail(T, path);
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return fail(T, path);
  close(fd);
  return kezaux_pushfilestatus(T, utimensat(AT_FDCWD, path, times, 0) == 0, path);
}

int fs_symlink(KezThread *T) {
  const char *target = check_path(T, 1);
  const char *link = check_path(T, 2);
  return kezaux_pushfilestatus(T, symlink(target, link) == 0, link);
}

int fs_readlink(KezThread *T) {
  const char *path = check_path(T, 1);
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (size_t size = KEZ_AUX_BUFFER_SIZE;; size *= 2) {
    char *p = kezaux_reservebuffer(&b, size);
    ssize_t n = readlink(path, p, size);
    if (n < 0) return fail(T, path);
    if (static_cast<size_t>(n) < size) {  // else the target may have been cut
      kezaux_commit(&b, static_cast<size_t>(n));
      kezaux_finishbuffer(&b);
      return 1;
    }
  }
}

int fs_realpath(KezThread *T) {
  const char *path = check_path(T, 1);
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return fail(T, path);
  kez_pushstring(T, resolved);
  return 1;
}

// fs.tempdir([prefix]): a new directory only its owner may use. A prefix
// without a slash is a name inside $TMPDIR (or /tmp); one with a slash is
// a path of its own.
int fs_tempdir(KezThread *T) {
  size_t length;
  const char *prefix = kezaux_optstring(T, 1, "kez_", &length);
  kezaux_argcheck(T, strlen(prefix) == length, 1, "path contains a zero byte");
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string name = strchr(prefix, '/') != nullptr ? std::string(prefix) : std::string(dir) + "/" + prefix;
  name += "XXXXXX";
  std::string made = name;  // mkdtemp writes into it even when it fails
  if (mkdtemp(&made[0]) == nullptr) return fail(T, name.c_str());
  name = made;
  kez_pushbytes(T, name.data(), name.size());
  return 1;
}

// ---- fs.walk ----

// Upvalues of the walker: 1 the table of open handles by depth, 2 the
// table of their paths, 3 the depth, 4 the directory to enter on the next
// call (each directory is yielded before what it holds), or nil.
#define WALK_HANDLES KEZ_UPVALUE_INDEX(1)
#define WALK_PATHS KEZ_UPVALUE_INDEX(2)
#define WALK_DEPTH KEZ_UPVALUE_INDEX(3)
#define WALK_PENDING KEZ_UPVALUE_INDEX(4)

void walk_set_depth(KezThread *T, int64_t depth) {
  kez_pushinteger(T, depth);
  kez_replace(T, WALK_DEPTH);
}

// Closes every open level, so that an error leaves no descriptor behind.
void walk_close_all(KezThread *T, int64_t depth) {
  for (; depth > 0; depth--) {
    kez_rawgetindex(T, WALK_HANDLES, static_cast<int>(depth));
    close_dir(static_cast<DirHandle *>(kez_touserdata(T, -1)));
    kez_pop(T, 1);
  }
  walk_set_depth(T, 0);
  kez_pushnil(T);
  kez_replace(T, WALK_PENDING);
}

// Opens the directory yielded last as the level below depth, or closes
// every level and raises.
void walk_enter(KezThread *T, int64_t depth) {
  kez_pushcopy(T, WALK_PENDING);  // keeps the path alive past walk_close_all
  const char *path = kez_tostring(T, -1, nullptr);
  DirHandle *d = new_dir(T);
  d->dir = open_dir(T, path, false);
  if (d->dir == nullptr) {
    int code = errno;
    walk_close_all(T, depth);
    open_error(T, path, code);
  }
  kez_rawsetindex(T, WALK_HANDLES, static_cast<int>(depth + 1));
  kez_rawsetindex(T, WALK_PATHS, static_cast<int>(depth + 1));
  kez_pushnil(T);
  kez_replace(T, WALK_PENDING);
  walk_set_depth(T, depth + 1);
}

// The type of an entry, from the directory itself where the system tells
// it, else from lstat; NULL (errno set) when the entry cannot be looked at.
const char *entry_type(const struct dirent *e, const char *path) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (e->d_type) {
    case DT_REG: return "file";
    case DT_DIR: return "directory";
    case DT_LNK: return "link";
    case DT_FIFO: return "fifo";
    case DT_SOCK: return "socket";
    case DT_CHR: return "char device";
    case DT_BLK: return "block device";
    default: break;
  }
#else
  (void)e;
#endif
  struct stat st;
  if (lstat(path, &st) != 0) return nullptr;
  return type_name(st.st_mode);
}

int walk_next(KezThread *T) {
  int64_t depth = kez_tointeger(T, WALK_DEPTH, nullptr);
  if (!kez_isnil(T, WALK_PENDING)) walk_enter(T, depth++);
  while (depth > 0) {
    kez_rawgetindex(T, WALK_HANDLES, static_cast<int>(depth));
    DirHandle *d = static_cast<DirHandle *>(kez_touserdata(T, -1));
    kez_pop(T, 1);
    kez_rawgetindex(T, WALK_PATHS, static_cast<int>(depth));
    int error;
    struct dirent *e = next_entry(d, &error);
    if (e == nullptr) {
      if (error != 0) {
        walk_close_all(T, depth);
        return kezaux_error(T, "cannot read directory '%s' (%s)", kez_tostring(T, -1, nullptr), strerror(error));
      }
      kez_pop(T, 1);
      kez_pushnil(T);
      kez_rawsetindex(T, WALK_HANDLES, static_cast<int>(depth));
      kez_pushnil(T);
      kez_rawsetindex(T, WALK_PATHS, static_cast<int>(depth));
      walk_set_depth(T, --depth);
      continue;
    }
    size_t base_length;
    const char *base = kez_tostring(T, -1, &base_length);
    const char *joint = base_length > 0 && base[base_length - 1] == '/' ? "" : "/";
    const char *path = kez_pushfstring(T, "%s%s%s", base, joint, e->d_name);
    const char *type = entry_type(e, path);
    if (type == nullptr) {
      if (errno == ENOENT) {  // removed since it was listed
        kez_pop(T, 2);
        continue;
      }
      int code = errno;
      walk_close_all(T, depth);
      return kezaux_error(T, "%s: %s", path, strerror(code));
    }
    if (strcmp(type, "directory") == 0) {
      kez_pushcopy(T, -1);
      kez_replace(T, WALK_PENDING);
    }
    kez_pushstring(T, type);
    return 2;
  }
  return 0;
}

// fs.walk(path): every entry below path, as its path and type, each
// directory before its contents; links are yielded, not followed.
int fs_walk(KezThread *T) {
  const char *path = check_path(T, 1);
  kez_settopindex(T, 1);
  // The top is opened here, so that a missing or unreadable top fails at
  // the call rather than inside the loop.
  kez_maketable(T, 4, 0);
  DirHandle *d = new_dir(T);
  d->dir = open_dir(T, path, true);
  if (d->dir == nullptr) return open_error(T, path, errno);
  kez_rawsetindex(T, 2, 1);
  kez_maketable(T, 4, 0);
  kez_pushstring(T, path);
  kez_rawsetindex(T, 3, 1);
  kez_pushinteger(T, 1);
  kez_pushnil(T);
  kez_pushnativeclosure(T, walk_next, 4);
  return 1;
}

const KezLibEntry FS_FUNCTIONS[] = {
    {"chdir", fs_chdir},     {"chmod", fs_chmod},     {"cwd", fs_cwd},       {"exists", fs_exists},
    {"isdir", fs_isdir},     {"isfile", fs_isfile},   {"list", fs_list},     {"lstat", fs_lstat},
    {"mkdir", fs_mkdir},     {"readlink", fs_readlink}, {"realpath", fs_realpath}, {"rmdir", fs_rmdir},
    {"stat", fs_stat},       {"symlink", fs_symlink}, {"tempdir", fs_tempdir}, {"touch", fs_touch},
    {"walk", fs_walk},       {nullptr, nullptr},
};

}  // namespace

int kezopen_fs(KezThread *T) {
  kezaux_newlib(T, FS_FUNCTIONS);
  kezaux_makemetatable(T, DIR_HANDLE);
  kezaux_registerfunctions(T, DIR_METHODS, 0);
  kez_pushcopy(T, -1);
  kez_setnamedfield(T, -2, "__index");
  kez_pop(T, 1);
  return 1;
}
