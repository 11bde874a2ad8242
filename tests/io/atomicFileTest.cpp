/*
 * Exercises atomicFile on real folders. A file opened for a target is written under a temporary
 * name, and commit puts it under the target's name; a file that is not committed has to vanish
 * through its destructor, discard, removePending, the exit handler or a signal handler. The record
 * of live temporary files is shared by the whole process, so the cases that end a process, install
 * handlers or close descriptors run in forked children. Other cases check how two paths are judged
 * to be the same file or target, and that check and open agree on which paths they refuse.
 */
#include "io/atomicFile.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/tempFolder.h"

namespace {

// lstat does not follow a final symbolic link, so even a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Runs body in a child process and returns its exit status (-1 when it did not exit).
template <typename function> int inChild(function body) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and destructors the child inherited, so it cannot delete the
  // parent's temporary folder or run the rest of the test program.
  if (child == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(atomicFile, temporaryNamesAreRecognisableAndFitTheFolder) {
  tempFolder folder;
  // File names on Linux usually end at 255 bytes, so the longer names must be cut to make room for
  // the marker and what follows it. At least the first 240 bytes have to survive: a name of 255
  // letters may lose up to 15, one of 200 must be kept whole.
  for (size_t length : {1, 200, 249, 250, 255}) {
    const std::string name(length, 'm');
    atomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(folder.file(name), error)) << length << ": " << error;
    const std::string temporary = nameOf(file.temporaryPath());
    EXPECT_LE(temporary.size(), 255u) << length;
    EXPECT_EQ(temporary.find(name.substr(0, std::min<size_t>(length, 240))), 0u) << temporary;
    EXPECT_NE(temporary.find(".partial-"), std::string::npos) << temporary;
    EXPECT_TRUE(exists(file.temporaryPath()));
    ASSERT_TRUE(file.write("map\n", 4, error)) << error;
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(readFile(folder.file(name)), "map\n");
    EXPECT_FALSE(exists(folder.path + "/" + temporary));
  }
  // A name cut to fit stops at a character boundary, never inside a UTF-8 sequence.
  std::string accented;
  // The loop ends at exactly 250 bytes, 125 characters of two bytes each. The marker's offset is
  // the number of bytes kept, so an odd offset would mean half a character.
  while (accented.size() < 250) {
    accented += "\xC3\xA9"; // é
  }
  atomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(folder.file(accented), error)) << error;
  const std::string temporary = nameOf(file.temporaryPath());
  const size_t marker         = temporary.find(".partial-");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(marker % 2, 0u) << "the cut split a two-byte character";
}

TEST(atomicFile, uncommittedFilesGoAwayOnEveryPath) {
  tempFolder folder;
  std::string error;
  {
    // The inner block ends the object's life without a commit, which leaves the removal to its
    // destructor.
    atomicFile dropped;
    ASSERT_TRUE(dropped.open(folder.file("dropped"), error));
    EXPECT_TRUE(exists(dropped.temporaryPath()));
  }
  atomicFile discarded;
  ASSERT_TRUE(discarded.open(folder.file("discarded"), error));
  // Copied first, so that there is still a path to look up after the discard.
  const std::string temporary = discarded.temporaryPath();
  discarded.discard();
  EXPECT_FALSE(exists(temporary));
  EXPECT_FALSE(discarded.write("x", 1, error));

  // removePending() takes the live temporary files only; exit() removes what is left.
  atomicFile committed, pending;
  ASSERT_TRUE(committed.open(folder.file("committed"), error));
  ASSERT_TRUE(pending.open(folder.file("pending"), error));
  ASSERT_TRUE(committed.commit(error));
  const std::string pendingTemporary = pending.temporaryPath();
  // The committed file has already left the record, so this call must spare it while it deletes
  // the temporary file of the object still open.
  atomicFile::removePending();
  EXPECT_FALSE(exists(pendingTemporary));
  EXPECT_TRUE(exists(folder.file("committed")));
  const std::string atExit = folder.file("atExit");
  EXPECT_EQ(inChild([&atExit] {
              // Never destroyed: only the exit handler can remove its temporary file.
              alignas(atomicFile) static unsigned char storage[sizeof(atomicFile)];
              // Placement new into static storage means that no destructor is ever run for this
              // object.
              atomicFile* file = new (storage) atomicFile;
              std::string reason;
              if (!file->open(atExit, reason)) {
                return 2;
              }
              // Returning would lead to _exit in inChild and skip the exit handlers. std::exit
              // runs them but does not unwind the stack, so the folder and files inherited from
              // the parent are not destroyed here. Status 3 tells this end from a failed open,
              // which gives 2.
              std::exit(3);
            }),
            3);
  // ls -A also lists names that begin with a dot, so a hidden leftover would be found; test -z
  // succeeds when the filter lets no name through.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder.path +
                         "' | grep -v -e '^committed$' -e '^pending$')\"")
                            .c_str()),
            0)
      << "only the committed file is left";
}

TEST(atomicFile, aSignalAtAnyMomentLeavesNoTemporaryFile) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime delays signals to points of its own choosing";
#endif
  // A signal may come at any moment, also between the creation of a temporary file and its
  // record for removal. Children that make and drop temporary files without pause are ended by
  // a signal at scattered moments; none may leave a file behind.
  tempFolder folder;
  const std::string target = folder.file("m");
  const auto leftOver      = [&folder] {
    int count = 0;
    if (DIR* dir = ::opendir(folder.path.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        count += std::string(entry->d_name).find(".partial-") != std::string::npos ? 1 : 0;
      }
      ::closedir(dir);
    }
    return count;
  };
  // 37 and 700 share no factor, so the 200 rounds ask for 200 different delays between 300 and 999
  // microseconds. Round 19, for example, gives 703 % 700 = 3 and so 303.
  for (int round = 0; round < 200; round++) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Called in the child, so the parent's signal handling stays as it was. A signal that
      // arrives before this call ends the child by default, when it has not yet made a file.
      atomicFile::removeOnSignals();
      std::string error;
      for (;;) {
        atomicFile file;
        if (!file.open(target, error)) {
          ::_exit(2);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300 + (round * 37) % 700));
    ::kill(child, SIGTERM);
    int status = 0;
    // Waiting first makes sure the child is gone before the folder is counted; a living child
    // would normally have a temporary file there.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The clean-up must still let the process die of SIGTERM. A handler that ended with a plain
    // exit would fail here, as would a child that left with 2 because open failed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "round " << round << ": status " << status;
    ASSERT_EQ(leftOver(), 0) << "round " << round;
  }
}

TEST(atomicFile, sameFileThroughAnyLinkButNeverADevice) {
  tempFolder folder;
  const std::string a = folder.write("a", "a\n");
  const std::string b = folder.write("b", "a\n");
  ASSERT_EQ(::link(a.c_str(), folder.file("hard").c_str()), 0);
  // The link text is relative and is resolved from the folder of the link, so it leads to the file
  // a beside it.
  ASSERT_EQ(::symlink("a", folder.file("soft").c_str()), 0);
  EXPECT_TRUE(namesSameFile(a, a));
  EXPECT_TRUE(namesSameFile(a, folder.file("hard")));
  EXPECT_TRUE(namesSameFile(folder.file("soft"), a));
  EXPECT_TRUE(namesSameFile(folder.path + "/./a", a));
  EXPECT_FALSE(namesSameFile(a, b)) << "same content, another file";
  EXPECT_FALSE(namesSameFile(a, folder.file("missing")));
  EXPECT_FALSE(namesSameFile("/dev/null", "/dev/null"));
}

TEST(atomicFile, sameTargetComparesNewFilesByFolderAndName) {
  tempFolder folder;
  const std::string a = folder.write("a", "a\n");
  ASSERT_EQ(::symlink("new", folder.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0700), 0);
  // A file that does not exist yet has no identity to compare, so its folder and last name decide.
  // The dangling link has to be followed to the name new, and sub must exist for sub/../new to
  // resolve. In a missing folder even two identical paths are not reported as the same.
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {a, folder.path + "/./a", true},
      {folder.file("new"), folder.path + "/sub/../new", true},
      {folder.file("new"), folder.file("dangling"), true},
      {folder.file("new"), folder.file("sub/new"), false},
      {folder.file("new"), a, false},
      {folder.file("new"), folder.file("other"), false},
      {"/dev/null", "/dev/null", false},
      {folder.file("missing/new"), folder.file("missing/new"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namesSameTarget(c.first, c.second), c.same) << c.first << " " << c.second;
  }
}

TEST(atomicFile, checkRefusesWhatOpenRefusesAndCreatesNothing) {
  tempFolder folder;
  const std::string readOnly = folder.write("ro", "kept\n");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // Root is not bound by permission bits, so whether the file with mode 0444 is accepted depends
  // on who runs the test.
  const bool root = ::geteuid() == 0;
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {folder.file("new"), true},
      {"/dev/null", true},
      {folder.file("missing/new"), false},
      {folder.path, false},
      {folder.path + "/", false},
      {std::string(folder.file("nul")) + std::string(1, '\0') + ".txt", false},
      {readOnly, root},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(atomicFile::check(c.path, error), c.accepted) << c.path << ": " << error;
    // Even where open accepts the read-only file, as for root, this object is dropped without a
    // commit, so the old content must remain.
    atomicFile file;
    EXPECT_EQ(file.open(c.path, error), c.accepted) << c.path << ": " << error;
  }
  EXPECT_FALSE(exists(folder.file("nul"))) << "a NUL byte cut the name short";
  EXPECT_EQ(readFile(readOnly), "kept\n");
}

TEST(atomicFile, commitLandsInTheFolderWhereverItMoved) {
  tempFolder folder;
  ASSERT_EQ(::mkdir(folder.file("out").c_str(), 0700), 0);
  atomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(folder.file("out/map.txt"), error)) << error;
  ASSERT_TRUE(file.write("map\n", 4, error)) << error;
  // After the rename the path given to open leads nowhere. The commit can succeed only by holding
  // on to the folder itself instead of looking up its path again.
  ASSERT_EQ(::rename(folder.file("out").c_str(), folder.file("out.old").c_str()), 0);
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(readFile(folder.file("out.old/map.txt")), "map\n");
  const std::string listing = "ls -a '" + folder.file("out.old") + "' | grep -c partial";
  // grep exits with a status other than 0 when it counts no match, so a zero status here would
  // mean that a leftover was found.
  EXPECT_NE(std::system((listing + " >/dev/null").c_str()), 0) << "a temporary file is left";
}

TEST(atomicFile, aForkedChildLeavesItsParentsFilesAlone) {
  tempFolder folder;
  atomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(folder.file("t"), error)) << error;
  // fork copies the record of live files into the child, so removal there has to tell the parent's
  // entries from its own.
  EXPECT_EQ(inChild([] {
              atomicFile::removePending();
              return 0;
            }),
            0);
  EXPECT_TRUE(exists(file.temporaryPath()));
}

TEST(atomicFile, closedStandardDescriptorsAreReopened) {
  tempFolder folder;
  const std::string target = folder.file("t");
  // In a child: with descriptor 1 closed, the next file opened would become standard output.
  EXPECT_EQ(inChild([&target] {
              ::close(STDOUT_FILENO);
              // F_GETFD fails on a closed descriptor, which makes it a test of whether descriptor
              // 1 is open again.
              if (!openStandardDescriptors() || ::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
                return 2;
              }
              // open returns the lowest free descriptor, so a result above 2 shows that all three
              // standard ones are taken.
              const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0644);
              return fd > STDERR_FILENO ? 0 : 3;
            }),
            0);
  // And the file never takes a standard descriptor, even when nobody reopened them.
  EXPECT_EQ(inChild([&target] {
              ::close(STDOUT_FILENO);
              atomicFile file;
              std::string error;
              if (!file.open(target, error)) {
                return 2;
              }
              // Checked while the file is still open: descriptor 1 must still be closed, which
              // shows that the file moved to a higher number. Status 3 means that it was occupied.
              return ::fcntl(STDOUT_FILENO, F_GETFD) == -1 ? 0 : 3;
            }),
            0);
}
