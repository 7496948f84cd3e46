// The platform layer on Linux and other POSIX systems: pthreads, clock_gettime and
// plain file descriptors.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

// ---- events and threads -----------------------------------------------------------

struct PlatformEvent {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  bool signalled;
};

struct PlatformThread {
  pthread_t thread;
  PlatformThreadProc proc;
  void* context;
};

PlatformEvent* PlatformEventCreate() {
  PlatformEvent* event = new (std::nothrow) PlatformEvent;
  if (!event) return nullptr;
  event->signalled = false;
  // Timeouts are measured on the monotonic clock so that a change of the wall clock
  // neither cuts a wait short nor stretches it.
  pthread_condattr_t attributes;
  bool conditionReady = false;
  if (pthread_condattr_init(&attributes) == 0) {
    conditionReady = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                     pthread_cond_init(&event->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
  }
  if (!conditionReady) {
    delete event;
    return nullptr;
  }
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    pthread_cond_destroy(&event->condition);
    delete event;
    return nullptr;
  }
  return event;
}

void PlatformEventSignal(PlatformEvent* event) {
  if (!event) return;
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  pthread_mutex_unlock(&event->mutex);
  // Auto-reset: only one waiter may consume the signal.
  pthread_cond_signal(&event->condition);
}

bool PlatformEventWait(PlatformEvent* event, int32_t timeoutMs) {
  if (!event) return false;
  timespec deadline = {};
  if (timeoutMs >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&event->mutex);
  // The loop absorbs spurious wake-ups.
  while (!event->signalled) {
    int status = timeoutMs < 0 ? pthread_cond_wait(&event->condition, &event->mutex)
                               : pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
    if (status == ETIMEDOUT) break;
  }
  bool signalled = event->signalled;
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return signalled;
}

void PlatformEventDestroy(PlatformEvent* event) {
  if (!event) return;
  pthread_cond_destroy(&event->condition);
  pthread_mutex_destroy(&event->mutex);
  delete event;
}

static void* RunThread(void* argument) {
  PlatformThread* thread = static_cast<PlatformThread*>(argument);
  thread->proc(thread->context);
  return nullptr;
}

PlatformThread* PlatformThreadStart(PlatformThreadProc proc, void* context, size_t stackBytes) {
  if (!proc) return nullptr;
  PlatformThread* thread = new (std::nothrow) PlatformThread;
  if (!thread) return nullptr;
  thread->proc = proc;
  thread->context = context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete thread;
    return nullptr;
  }
  if (stackBytes > 0) {
    // pthreads refuses stacks below its minimum or not a whole number of pages,
    // where Windows silently rounds up; round up the same way.
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (page == 0 || page == size_t(-1)) page = 4096;
    if (stackBytes < size_t(PTHREAD_STACK_MIN)) stackBytes = size_t(PTHREAD_STACK_MIN);
    if (stackBytes <= SIZE_MAX - page) stackBytes = (stackBytes + page - 1) / page * page;
    pthread_attr_setstacksize(&attributes, stackBytes);
  }
  int status = pthread_create(&thread->thread, &attributes, RunThread, thread);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void PlatformThreadJoin(PlatformThread* thread) {
  if (!thread) return;
  pthread_join(thread->thread, nullptr);
  delete thread;
}

uint64_t PlatformAvailableMemory() {
  // MemAvailable counts the caches the kernel would drop; free pages alone undercount.
  FILE* info = fopen("/proc/meminfo", "r");
  if (info) {
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, info)) {
      if (strncmp(line, "MemAvailable:", 13) != 0) continue;
      char* end = nullptr;
      kilobytes = strtoull(line + 13, &end, 10);
      found = end != line + 13;
    }
    fclose(info);
    if (found) return uint64_t(kilobytes) * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

int PlatformProcessorCount() {
  // The affinity mask is what this process may actually use (containers, taskset).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

// ---- clocks and diagnostics ---------------------------------------------------------

uint32_t PlatformTickMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

int32_t PlatformCalendarSeconds() { return int32_t(time(nullptr)); }

// A tracer (gdb, strace) shows up as a non-zero TracerPid; that is the closest
// POSIX has to "a debugger is listening".
static bool IsDebuggerAttached() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool attached = false;
  while (fgets(line, sizeof(line), status)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      attached = strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  fclose(status);
  return attached;
}

void PlatformDebugOutput(const char* text) {
  if (!text || !IsDebuggerAttached()) return;
  fputs(text, stderr);
  fflush(stderr);
}

// ---- system memory blocks -----------------------------------------------------------

void* PlatformBlockAlloc(size_t bytes) {
  // A zero-byte request still gets a distinct block, as the Windows side does.
  return calloc(bytes ? bytes : 1, 1);
}

void PlatformBlockFree(void* block) { free(block); }

// ---- files and folders --------------------------------------------------------------

struct PlatformFile {
  int descriptor;
};

PlatformFile* PlatformFileOpen(const char* path, PlatformFileMode mode) {
  if (!path || !*path) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case kFileRead: flags |= O_RDONLY; break;
    case kFileWriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case kFileReadWrite: flags |= O_RDWR | O_CREAT; break;
    case kFileCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    default: return nullptr;
  }
  // Never blocks: a FIFO planted where a file is expected would otherwise hold open()
  // until some writer comes, deaf to Ctrl-C. Only a plain file is a file here: a folder,
  // FIFO, socket or device fails at once.
  flags |= O_NONBLOCK | O_NOCTTY;
  int descriptor;
  do {
    descriptor = open(path, flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return nullptr;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(descriptor);
    errno = EINVAL;
    return nullptr;
  }
  // Plain files never block anyway; the flag goes so that reads and writes behave plainly.
  const int statusFlags = fcntl(descriptor, F_GETFL);
  if (statusFlags != -1) fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK);
  PlatformFile* file = new (std::nothrow) PlatformFile;
  if (!file) {
    close(descriptor);
    return nullptr;
  }
  file->descriptor = descriptor;
  return file;
}

int64_t PlatformFileRead(PlatformFile* file, void* buffer, size_t bytes) {
  if (!file || (!buffer && bytes)) return -1;
  // read() may return less than asked before the end; keep going until the end.
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    size_t chunk = bytes - done;
    if (chunk > size_t(1) << 30) chunk = size_t(1) << 30;
    ssize_t got = read(file->descriptor, at + done, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

int64_t PlatformFileWrite(PlatformFile* file, const void* buffer, size_t bytes) {
  if (!file || (!buffer && bytes)) return -1;
  const char* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    size_t chunk = bytes - done;
    if (chunk > size_t(1) << 30) chunk = size_t(1) << 30;
    ssize_t put = write(file->descriptor, at + done, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) break;  // a full disk; report what was written
    done += size_t(put);
  }
  return int64_t(done);
}

bool PlatformFileSeek(PlatformFile* file, int64_t offset) {
  if (!file || offset < 0) return false;
  return lseek(file->descriptor, off_t(offset), SEEK_SET) == off_t(offset);
}

int64_t PlatformFileSize(PlatformFile* file) {
  if (!file) return -1;
  struct stat info;
  if (fstat(file->descriptor, &info) != 0) return -1;
  return int64_t(info.st_size);
}

bool PlatformFileSetEnd(PlatformFile* file) {
  if (!file) return false;
  off_t position = lseek(file->descriptor, 0, SEEK_CUR);
  if (position < 0) return false;
  return ftruncate(file->descriptor, position) == 0;
}

bool PlatformFileFlush(PlatformFile* file) {
  if (!file) return false;
  int status;
  do {
    status = fsync(file->descriptor);
  } while (status != 0 && errno == EINTR);
  return status == 0;
}

bool PlatformFileClose(PlatformFile* file) {
  if (!file) return false;
  // No retry on EINTR: the descriptor is released whatever close() reports, and a
  // second close could hit a descriptor another thread has just been given.
  bool closed = close(file->descriptor) == 0;
  delete file;
  return closed;
}

bool PlatformFileExists(const char* path) {
  if (!path || !*path) return false;
  struct stat info;
  return stat(path, &info) == 0;
}

int64_t PlatformFileModifiedSeconds(const char* path) {
  struct stat info;
  if (!path || stat(path, &info) != 0) return -1;
  return int64_t(info.st_mtime);
}

bool PlatformIsRegularFile(const char* path) {
  if (!path || !*path) return false;
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool PlatformFileIsReadOnly(const char* path) {
  if (!path || !*path) return false;
  struct stat info;
  if (stat(path, &info) != 0) return false;
  // The owner's write bit plays the part of the Windows read-only attribute;
  // access(W_OK) would say "writable" for root whatever the bits.
  return (info.st_mode & S_IWUSR) == 0;
}

bool PlatformSetReadOnly(const char* path, bool readOnly) {
  struct stat info;
  if (!path || stat(path, &info) != 0) return false;
  const mode_t mode = info.st_mode & 07777;
  return chmod(path, readOnly ? mode & ~mode_t(0222) : mode | S_IWUSR) == 0;
}

bool PlatformFileDelete(const char* path) {
  if (!path || !*path) return false;
  return unlink(path) == 0;
}

bool PlatformFileMove(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return false;
  return rename(from, to) == 0;  // rename replaces an existing target atomically
}

bool PlatformResolveLinks(const char* path, char* out, size_t capacity) {
  if (!path || !*path || !out || capacity == 0) return false;
  std::string current = path;
  for (int hop = 0;; ++hop) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (hop == 40) return false;  // the system's own limit for a chain of links
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      const size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  if (current.size() + 1 > capacity) return false;
  memcpy(out, current.c_str(), current.size() + 1);
  return true;
}

bool PlatformCopyFileMode(const char* from, PlatformFile* to) {
  if (!from || !to) return false;
  struct stat info;
  if (stat(from, &info) != 0) return true;  // a new file: the default mode is right
  // The owner first: a change of owner can clear the set-ID bits the mode then restores.
  // Only root may give a file away; anyone else's new file simply stays theirs.
  if (info.st_uid != geteuid() || info.st_gid != getegid())
    (void)!fchown(to->descriptor, info.st_uid, info.st_gid);
  return fchmod(to->descriptor, info.st_mode & 07777) == 0;
}

PlatformFile* PlatformLockFile(const char* path, int32_t timeoutMs) {
  if (!path || !*path) return nullptr;
  const int descriptor = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (descriptor < 0) return nullptr;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(descriptor);
    return nullptr;
  }
  const uint32_t start = PlatformTickMs();
  while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || int32_t(PlatformTickMs() - start) >= timeoutMs) {
      close(descriptor);
      return nullptr;
    }
    const timespec pause = {0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  PlatformFile* file = new (std::nothrow) PlatformFile;
  if (!file) {
    close(descriptor);  // releases the lock
    return nullptr;
  }
  file->descriptor = descriptor;
  return file;
}

uint32_t PlatformProcessId() { return uint32_t(getpid()); }

bool PlatformFolderCreate(const char* path) {
  if (!path || !*path) return false;
  if (mkdir(path, 0777) == 0) return true;
  // A folder that is already there is what the caller wanted.
  struct stat info;
  return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformFolderList(const char* folder, PlatformFolderVisitor visit, void* context) {
  if (!folder || !*folder || !visit) return false;
  DIR* directory = opendir(folder);
  if (!directory) return false;
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  while (dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not fill in the type; and a link to a folder is
    // listed as a folder, as Windows lists a junction.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      isFolder = stat((prefix + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!visit(name, isFolder, context)) break;
  }
  closedir(directory);
  return true;
}

size_t PlatformTempFolder(char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  std::string folder = "/tmp/";
  const char* fromEnvironment = getenv("TMPDIR");
  if (fromEnvironment && *fromEnvironment) {
    folder = fromEnvironment;
    if (folder.back() != '/') folder += '/';
  }
  // A folder that does not fit is not cut short: a truncated path names another folder.
  if (folder.size() + 1 > capacity) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, folder.c_str(), folder.size() + 1);
  return folder.size();
}

// Makes each missing folder of `path` (an absolute path) with mode 0700.
static bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

size_t PlatformStateFolder(char* out, size_t capacity, char* problem, size_t problemCapacity) {
  auto fail = [&](const std::string& why) -> size_t {
    if (out && capacity) out[0] = '\0';
    if (problem && problemCapacity) snprintf(problem, problemCapacity, "%s", why.c_str());
    return 0;
  };
  if (problem && problemCapacity) problem[0] = '\0';
  if (!out || capacity == 0) return fail("no room for the state folder's path");
  std::string folder;
  const char* explicitFolder = getenv("TALLOW_STATE_DIR");
  const char* stateHome = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  if (explicitFolder && *explicitFolder) {
    folder = explicitFolder;
  } else if (stateHome && stateHome[0] == '/') {  // a relative value is to be ignored
    folder = std::string(stateHome) + "/tallowmere";
  } else if (home && home[0] == '/') {
    folder = std::string(home) + "/.local/state/tallowmere";
  } else {
    return fail("no home folder (HOME is not set) for the state folder");
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder[0] != '/') {
    char* current = getcwd(nullptr, 0);
    if (!current) return fail("the state folder " + folder + " is relative and the working folder is unknown");
    folder = std::string(current) + "/" + folder;
    free(current);
  }
  if (!MakeFolders(folder))
    return fail("the state folder " + folder + " cannot be created: " + strerror(errno));
  // Another user's folder, or one others may write into, could hold planted files.
  struct stat info;
  if (stat(folder.c_str(), &info) != 0)
    return fail("the state folder " + folder + " cannot be reached: " + strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail("the state folder " + folder + " is not a folder");
  if (info.st_uid != geteuid())
    return fail("the state folder " + folder + " belongs to another user");
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), info.st_mode & 0700) != 0)
    return fail("the state folder " + folder + " cannot be made private: " + strerror(errno));
  folder += '/';
  if (folder.size() + 1 > capacity)
    return fail("the state folder's path is too long (" + std::to_string(folder.size()) +
                " bytes): " + folder);
  memcpy(out, folder.c_str(), folder.size() + 1);
  return folder.size();
}

bool PlatformIsPrivateFile(const char* path) {
  if (!path || !*path) return false;
  struct stat info;
  return lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

char PlatformPathSeparator() { return '/'; }
