#include "io/atomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- the temporary files of this process, for the last-resort paths ----------------------------
// A signal handler may run on any thread at any moment, so the paths live in fixed arrays and
// each slot's state is a lock-free atomic: 0 free, 1 being filled, 2 a live temporary file.
constexpr int slotCount = 16;
char slotPaths[slotCount][PATH_MAX];
std::atomic<int> slotState[slotCount];
// The process that made each live file: a child forked meanwhile (which shares the slots' copy
// but not the files' fate) must not remove its parent's files when it dies.
pid_t slotOwner[slotCount];

// Removes the live temporary files. A slot being filled belongs to a thread between creating
// its file and recording it (that thread holds the cleanup signals back, so this is another
// thread): it is waited for, up to a second, so that its file is not left behind.
void removeLive() {
  for (int k = 0; k < slotCount; k++) {
    for (int wait = 0; wait < 1000 && slotState[k].load() == 1; wait++) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    if (slotState[k].load() == 2 && slotOwner[k] == ::getpid()) {
      ::unlink(slotPaths[k]);
    }
  }
}

extern "C" void removeLiveAtExit() { removeLive(); }

// The signals that remove the temporary files; each is blocked while the handler runs, so that a
// second one (a group kill and a forwarded one, Ctrl-C twice) cannot end the process before the
// files are gone.
constexpr int cleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT};

extern "C" void removeLiveAndDie(int signal) {
  removeLive();
  // Then the default action, by the same signal: the parent sees how the process ended.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::raise(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + signal);
}

// Takes a slot, in state 1 (being filled), for a temporary file about to be created; -1 when
// none is free, and then only the destructor removes the file.
int reserveSlot() {
  static const bool atExit = std::atexit(removeLiveAtExit) == 0;
  (void)atExit;
  for (int k = 0; k < slotCount; k++) {
    int expected = 0;
    if (slotState[k].compare_exchange_strong(expected, 1)) {
      return k;
    }
  }
  return -1;
}

// Gives a reserved or live slot back (nothing for -1).
void freeSlot(int slot) {
  if (slot >= 0) {
    slotState[slot].store(0);
  }
}

// Records path (made absolute, should the process change folders) as the live file of a
// reserved slot; frees the slot instead when the path does not fit. Returns the slot or -1.
int publishSlot(int slot, const std::string& path) {
  if (slot < 0) {
    return -1;
  }
  std::string full = path;
  if (full[0] != '/') {
    std::vector<char> folder(PATH_MAX);
    if (::getcwd(folder.data(), folder.size()) != nullptr) {
      full = std::string(folder.data()) + "/" + path;
    }
  }
  if (full.size() >= PATH_MAX) {
    freeSlot(slot);
    return -1;
  }
  std::memcpy(slotPaths[slot], full.c_str(), full.size() + 1);
  slotOwner[slot] = ::getpid();
  slotState[slot].store(2);
  return slot;
}

// Holds the cleanup signals back on this thread while it lives: from the creation of a
// temporary file to its record in a slot, a signal handled here would end the process and leave
// the file behind. Handled on another thread meanwhile, the handler waits for the slot.
class cleanupSignalsHeld {
public:
  cleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : cleanupSignals) {
      sigaddset(&held, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  }
  ~cleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  cleanupSignalsHeld(const cleanupSignalsHeld&)            = delete;
  cleanupSignalsHeld& operator=(const cleanupSignalsHeld&) = delete;

private:
  sigset_t previous{};
};

// ---- paths -------------------------------------------------------------------------------------

// The folder part of a path, with its final '/' ("" for a bare name).
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters from a well-mixed counter (pid, clock and a sequence number): the name of a
// temporary file is created with O_EXCL, so a collision only costs another try.
std::string randomSuffix() {
  static std::atomic<uint64_t> sequence{0};
  uint64_t z = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL +
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
               (sequence.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ULL;
  z                   = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z                   = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z                   = z ^ (z >> 31);
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int k = 0; k < 6; k++) {
    suffix.push_back(letters[z % 62]);
    z /= 62;
  }
  return suffix;
}

bool failWith(std::string& error, const std::string& what, int code) {
  error = what + ": " + std::strerror(code);
  return false;
}

} // namespace

atomicFile::~atomicFile() { discard(); }

void atomicFile::forget() {
  freeSlot(slot);
  slot = -1;
}

void atomicFile::forgetFolder() {
  if (folder >= 0) {
    ::close(folder);
    folder = -1;
  }
  temporary.clear();
  temporaryName.clear();
}

void atomicFile::discard() {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  if (!temporaryName.empty()) {
    ::unlinkat(folder, temporaryName.c_str(), 0);
    forget();
  }
  forgetFolder();
}

namespace {

// What open() decided about a target path, before anything was created.
struct targetPlan {
  std::string target;  // after following symbolic links
  bool direct = false; // a device or a FIFO: written in place
  bool exists = false; // an existing regular file, to be replaced
  struct stat info {}; // the existing file's
  std::string folder;  // with its final '/', "" for the current folder
  std::string name;    // the last component
  size_t nameMax = 0;  // the folder's limit on names
};

// Checks a target path by the rules of atomicFile.h and works out what to create.
bool planTarget(const std::string& path, targetPlan& plan, std::string& error) {
  plan.target = path;
  if (plan.target.empty()) {
    error = "the path is empty";
    return false;
  }
  if (plan.target.find('\0') != std::string::npos) {
    // The system would read the path up to the NUL and write a file of another name.
    error = "the path holds a NUL byte";
    return false;
  }

  // A device or a FIFO, reached through any links (/dev/stdout's among them, whose targets
  // are no paths): written in place, there is nothing to replace.
  struct stat& info = plan.info;
  if (::stat(plan.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    plan.direct = true;
    return true;
  }

  // Follow symbolic links to what they point at; the kernel resolves the folders on the way.
  for (int hops = 0;; hops++) {
    if (::lstat(plan.target.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        return failWith(error, "cannot look it up", errno);
      }
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      plan.exists = true;
      break;
    }
    if (hops == 40) {
      return failWith(error, "cannot follow its links", ELOOP);
    }
    std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(plan.target.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) {
      return failWith(error, "cannot read its link", length < 0 ? errno : ENAMETOOLONG);
    }
    const std::string next(link.data(), static_cast<size_t>(length));
    plan.target = next[0] == '/' ? next : folderOf(plan.target) + next;
  }

  if (plan.exists && S_ISDIR(info.st_mode)) {
    error = "is a folder";
    return false;
  }
  if (plan.exists && !S_ISREG(info.st_mode)) {
    error = "is neither a regular file nor a device or a FIFO";
    return false;
  }

  plan.folder = folderOf(plan.target);
  plan.name   = nameOf(plan.target);
  if (plan.name.empty()) {
    error = "is a folder name (it ends in '/')";
    return false;
  }
  const std::string folderPath = plan.folder.empty() ? "." : plan.folder;
  const long nameLimit         = ::pathconf(folderPath.c_str(), _PC_NAME_MAX);
  plan.nameMax                 = nameLimit > 0 ? static_cast<size_t>(nameLimit) : NAME_MAX;
  if (plan.name.size() > plan.nameMax) {
    return failWith(error,
                    "the file name is longer than " + std::to_string(plan.nameMax) + " bytes",
                    ENAMETOOLONG);
  }
  if (plan.exists) {
    // Refused now, not at the rename after the whole run: a file cp could not overwrite, and
    // another user's file where the folder's sticky bit lets only owners replace files.
    if (::faccessat(AT_FDCWD, plan.target.c_str(), W_OK, AT_EACCESS) != 0) {
      return failWith(error, "cannot write the existing file", errno);
    }
    struct stat folderInfo {};
    const uid_t user = ::geteuid();
    if (::stat(folderPath.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) != 0 &&
        user != 0 && user != info.st_uid && user != folderInfo.st_uid) {
      return failWith(error, "cannot replace another user's file in a sticky folder", EPERM);
    }
  }
  return true;
}

// The folder a temporary file is made in, held open so that the rename at the end happens in
// that folder wherever it has moved meanwhile. Read access is not needed to rename in a
// folder: without it, the descriptor only names the folder (and the folder is not synced).
// Like every descriptor held here, it never takes a closed standard descriptor's place.
int openFolder(const std::string& folder) {
  const char* path = folder.empty() ? "." : folder.c_str();
  int fd           = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int code  = errno;
    ::close(fd);
    fd    = moved;
    errno = code;
  }
  return fd;
}

} // namespace

bool atomicFile::open(const std::string& targetPath, std::string& error) {
  discard();
  targetPlan plan;
  const bool planned = planTarget(targetPath, plan, error);
  target             = plan.target;
  if (!planned) {
    return false;
  }
  if (plan.direct) {
    descriptor = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      return failWith(error, "cannot open it", errno);
    }
    return true;
  }

  const int folderFd = openFolder(plan.folder);
  if (folderFd < 0) {
    return failWith(error, "cannot create a file in its folder", errno);
  }
  // "<name>.partial-XXXXXX", the name cut (at a UTF-8 character boundary) to fit the limit.
  const std::string& name  = plan.name;
  const std::string marker = ".partial-";
  size_t keep              = name.size();
  if (keep + marker.size() + 6 > plan.nameMax) {
    keep = plan.nameMax > marker.size() + 6 ? plan.nameMax - marker.size() - 6 : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      keep--;
    }
  }
  const cleanupSignalsHeld held;
  const int reserved = reserveSlot();
  int fd             = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temporaryName = name.substr(0, keep) + marker + randomSuffix();
    // Mode 0666: the kernel applies the umask, as to any new file.
    fd = ::openat(folderFd, temporaryName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    const int code = errno;
    ::close(folderFd);
    freeSlot(reserved);
    temporaryName.clear();
    return failWith(error, "cannot create a file in its folder", code);
  }
  temporary = plan.folder + temporaryName;
  folder    = folderFd;
  if (fd <= STDERR_FILENO) {
    // A closed standard descriptor was reused: console lines must never land in the file.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = moved;
    if (fd < 0) {
      const int code = errno;
      ::unlinkat(folder, temporaryName.c_str(), 0);
      freeSlot(reserved);
      forgetFolder();
      return failWith(error, "cannot open the temporary file", code);
    }
  }
  descriptor = fd;
  slot       = publishSlot(reserved, temporary);
  if (plan.exists) {
    // The replacement keeps the old file's permission bits, and its owner where allowed.
    const struct stat& info = plan.info;
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
      if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
      }
    }
    ::fchmod(fd, info.st_mode & 0777);
  }
  return true;
}

bool atomicFile::check(const std::string& targetPath, std::string& error) {
  targetPlan plan;
  if (!planTarget(targetPath, plan, error)) {
    return false;
  }
  if (plan.direct) {
    // Opening a FIFO would wait for a reader, and closing it would end the reader's input.
    return ::access(targetPath.c_str(), W_OK) == 0 || failWith(error, "cannot open it", errno);
  }
  const std::string folderPath = plan.folder.empty() ? "." : plan.folder;
  if (::faccessat(AT_FDCWD, folderPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return failWith(error, "cannot create a file in its folder", errno);
  }
  return true;
}

bool atomicFile::write(const char* data, size_t size, std::string& error) {
  if (descriptor < 0) {
    error = "the file is not open";
    return false;
  }
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failWith(error, "write failed", errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool atomicFile::commit(std::string& error) {
  if (descriptor < 0) {
    error = "the file is not open";
    return false;
  }
  if (temporary.empty()) {
    const int closed = ::close(descriptor);
    descriptor       = -1;
    return closed == 0 || failWith(error, "cannot close the file", errno);
  }
  if (::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) {
    const int code = errno;
    discard();
    return failWith(error, "cannot sync the file", code);
  }
  const int closed = ::close(descriptor);
  descriptor       = -1;
  if (closed != 0) {
    const int code = errno;
    discard();
    return failWith(error, "cannot close the file", code);
  }
  // Renamed within the folder the temporary file was made in: should that folder move during
  // the run, the file lands where the folder now is.
  if (::renameat(folder, temporaryName.c_str(), folder, nameOf(target).c_str()) != 0) {
    const int code = errno;
    discard();
    return failWith(error, "cannot replace the file", code);
  }
  // The rename is the commit: from here the temporary name is gone.
  forget();
  (void)::fsync(folder);
  forgetFolder();
  return true;
}

namespace {

// Installs the removing handler on the cleanup signals; with onlyDefault, only on those whose
// action is still the default one (an interpreter's own handlers stay in place).
void installRemoval(bool onlyDefault) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : cleanupSignals) {
    sigaddset(&blocked, signal);
  }
  for (int signal : cleanupSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 ||
        ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN)) {
      continue;
    }
    if (onlyDefault && ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = removeLiveAndDie;
    action.sa_mask    = blocked;
    ::sigaction(signal, &action, nullptr);
  }
}

} // namespace

void atomicFile::removeOnSignals() {
  installRemoval(false);
  std::signal(SIGXFSZ, SIG_IGN);
}

void atomicFile::removeOnDefaultSignals() { installRemoval(true); }

void atomicFile::removePending() { removeLive(); }

bool namesSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0 || S_ISCHR(first.st_mode)) {
    return false;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

// The existing folder of a path's target (links followed) and the target's name in it.
bool folderAndName(const std::string& path, struct stat& folderInfo, std::string& name) {
  std::string target = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      break;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) {
      return false;
    }
    const std::string next(link.data(), static_cast<size_t>(length));
    target = next[0] == '/' ? std::string() : folderOf(target);
    target += next;
  }
  name                     = nameOf(target);
  const std::string folder = folderOf(target);
  return !name.empty() && name != "." && name != ".." &&
         ::stat(folder.empty() ? "." : folder.c_str(), &folderInfo) == 0;
}

} // namespace

bool namesSameTarget(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool firstExists  = ::stat(a.c_str(), &first) == 0;
  const bool secondExists = ::stat(b.c_str(), &second) == 0;
  if (firstExists || secondExists) {
    return firstExists && secondExists && namesSameFile(a, b);
  }
  std::string firstName;
  std::string secondName;
  return folderAndName(a, first, firstName) && folderAndName(b, second, secondName) &&
         firstName == secondName && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is taken: fd itself, since those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      return false;
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return true;
}
