// Files written in full or not at all: the output of a long run goes to a temporary file beside
// its target, created before the run starts, and replaces the target only once every byte was
// written and the file closed without error. Knows nothing of what is written; the map writer
// (io/mapFile.h) and any program writing tables use it alike.
//
// Rules for a target path (decided by open(), before anything is written):
// - a symbolic link is followed, link by link, and what it points at is the target (created when
//   the link dangles); the link itself stays;
// - an existing target that is not a regular file (a character or block device, a FIFO) is
//   written directly, without a temporary file: nothing there could be replaced atomically;
// - an existing regular file is refused when this process could not write to it (a read-only
//   file, as cp refuses it) or could not replace it (another user's file in a sticky folder);
//   the new file gets its permission bits (and, where allowed, its owner and group);
// - a new file gets the permissions of any new file (0666 less the umask);
// - an empty path, a path holding a NUL byte, a folder, a name that ends in '/' and a name
//   longer than the folder allows are refused.
// The temporary file is "<name>.partial-XXXXXX" in the target's folder (the name shortened when
// the whole would be too long): a run stopped by SIGKILL or a power cut leaves one, and it can
// be deleted. The final rename happens in the folder the temporary file was made in, held open
// from open() on: a folder renamed during the run receives the file under its new name. The
// temporary files of a process are removed when it is destroyed uncommitted,
// when the process calls exit(), and, once removeOnSignals() was called, on SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGPIPE and SIGABRT, after which the process dies by the same signal.
#pragma once

#include <cstddef>
#include <string>

/// A file being written: a temporary file renamed over its target by commit(), or the target
/// itself when that is a device or a FIFO. Destroying an uncommitted one removes the temporary
/// file.
class atomicFile {
public:
  atomicFile()                             = default;
  atomicFile(const atomicFile&)            = delete;
  atomicFile& operator=(const atomicFile&) = delete;
  ~atomicFile();

  /// Checks target by the rules above and creates the file to be written. On failure returns
  /// false with error set to the reason ("is a folder", "Permission denied", ...), and nothing
  /// was created.
  bool open(const std::string& target, std::string& error);

  /// Checks target by the rules above, and that its folder exists and lets this process create
  /// files, without creating anything (a device or a FIFO is not opened): for callers that
  /// check every output before any work. False with error set as open() sets it.
  static bool check(const std::string& target, std::string& error);

  /// Writes size bytes, all of them or fails; false with error set ("write failed: ...").
  bool write(const char* data, size_t size, std::string& error);

  /// Makes the written bytes the target's: syncs, closes and renames the temporary file over
  /// the target (only closes a direct target). False with error set when any step fails; the
  /// temporary file is then removed and the target left as it was.
  bool commit(std::string& error);

  /// Removes the temporary file and closes, as the destructor does.
  void discard();

  /// Whether open() succeeded and neither commit() nor discard() has run since.
  bool isOpen() const { return descriptor >= 0; }

  /// The target after following symbolic links (set by open()).
  const std::string& targetPath() const { return target; }

  /// The temporary file's path; empty when the target is written directly.
  const std::string& temporaryPath() const { return temporary; }

  /// Makes SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE and SIGABRT remove every temporary file of
  /// the process before it dies by that signal (a signal whose action is "ignore", as under
  /// nohup, stays ignored), and makes SIGXFSZ ignored, so that a file size limit fails a write
  /// (EFBIG) instead of killing the process. For programs: call once, early in main.
  static void removeOnSignals();

  /// As removeOnSignals(), but only for the signals whose action is the default one, and
  /// SIGXFSZ untouched: for an interpreter that handles some signals itself (Python's SIGINT
  /// raises KeyboardInterrupt, whose unwinding discards the files).
  static void removeOnDefaultSignals();

  /// Removes every temporary file of this process's uncommitted atomicFiles: for a program's
  /// last-resort paths (a terminate handler) that end the process without unwinding.
  static void removePending();

private:
  void forget();
  void forgetFolder();

  std::string target;
  std::string temporary;
  std::string temporaryName; // in folder
  int descriptor = -1;
  int folder     = -1;
  int slot       = -1;
};

/// Whether paths a and b name the same existing file (same device and inode, through any link);
/// false when either does not exist. A character device (such as /dev/null) is never taken as
/// the same as anything: writing to it replaces nothing.
bool namesSameFile(const std::string& a, const std::string& b);

/// Whether writing to paths a and b would write the same file: namesSameFile() when either
/// exists (an existing and a new file are never the same), else the same name in the same
/// folder after following links ("out.txt", "./out.txt" and a dangling link to it). A
/// character device is never the same as anything.
bool namesSameTarget(const std::string& a, const std::string& b);

/// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were closed), so that no
/// file opened later takes their place and receives console lines. Call first thing in main;
/// false when /dev/null could not be opened.
bool openStandardDescriptors();
