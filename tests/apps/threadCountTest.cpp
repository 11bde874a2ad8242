// How many threads a map program runs, read from /proc/<pid>/task while the program writes its
// map into a FIFO that the test holds full: by then the reading, the grids, the sweep and the fft
// bound check are over, and the OpenMP runtime keeps every thread it ever started until the
// process ends. "--threads 1" must mean one thread in every step.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "apps/programRun.h"
#include "support/tempFolder.h"

namespace {

int taskCount(pid_t pid) {
  int count = 0;
  if (DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

struct threadCase {
  const char* program;
  const char* method;
  const char* threads;
};

// Runs the program on the bundled example with its map going into a FIFO; once the map's first
// bytes arrive and the pipe has stayed full for a while (the writer blocked), counts the
// program's tasks, then drains the FIFO. Returns the count; the exit status goes to status.
int tasksWhileWriting(const threadCase& c, int& status) {
  tempFolder folder;
  const std::string fifo = folder.file("map.fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the program, which then finds a reader and does not block in its open.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0);

  const std::string ex           = std::string(TWIST_SOURCE_DIR) + "/examples/";
  std::vector<std::string> words = {c.program, "--method", c.method, "--threads", c.threads};
  for (const char* table : {"vx", "vy", "vz", "bx", "by", "bz"}) {
    words.push_back(ex + table + ".txt");
  }
  for (const char* grid : {"64", "48", "0.984375", "0.9791666666666666", "10"}) {
    words.emplace_back(grid);
  }
  if (std::string(c.program) == TWIST_MAP_REF_PROGRAM) {
    words.push_back(ex + "bxpot.txt");
    words.push_back(ex + "bypot.txt");
  }
  words.push_back(fifo);
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The first bytes of the map, then a pipe that stays full.
  pollfd wait{reader, POLLIN, 0};
  EXPECT_EQ(poll(&wait, 1, 60000), 1);
  int previous = -1;
  for (int k = 0; k < 50; k++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int queued = 0;
    ioctl(reader, FIONREAD, &queued);
    if (queued == previous && queued > 0) {
      break;
    }
    previous = queued;
  }
  const int tasks = taskCount(pid);

  const int blocking = fcntl(reader, F_GETFL) & ~O_NONBLOCK;
  fcntl(reader, F_SETFL, blocking);
  char buffer[65536];
  while (read(reader, buffer, sizeof buffer) > 0) {
  }
  close(reader);
  int raw = 0;
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return tasks;
}

void PrintTo(const threadCase& c, std::ostream* out) {
  *out << c.program << " --method " << c.method << " --threads " << c.threads;
}

class threadCount : public ::testing::TestWithParam<threadCase> {};

TEST_P(threadCount, isTheRequestedOneInEveryStep) {
  if (threadSanitizer()) {
    GTEST_SKIP() << "ThreadSanitizer's runtime runs threads of its own";
  }
  const threadCase& c = GetParam();
  int status          = -1;
  const int tasks     = tasksWhileWriting(c, status);
  EXPECT_EQ(status, 0);
  if (std::string(c.threads) == "1") {
    EXPECT_EQ(tasks, 1) << c.program << " --method " << c.method;
  } else {
    // The count is seen: a team of four leaves its threads behind.
    EXPECT_GE(tasks, 4) << c.program << " --method " << c.method;
  }
}

std::vector<threadCase> cases() {
  std::vector<threadCase> all;
  for (const char* program : {TWIST_MAP_PROGRAM, TWIST_MAP_REF_PROGRAM}) {
    for (const char* method : {"literal", "exact", "fft"}) {
      all.push_back({program, method, "1"});
    }
  }
  all.push_back({TWIST_MAP_PROGRAM, "fft", "4"});
  return all;
}

INSTANTIATE_TEST_SUITE_P(programs, threadCount, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<threadCase>& about) {
                           const std::string program = about.param.program;
                           return std::string(program == TWIST_MAP_REF_PROGRAM ? "twistMapRef"
                                                                               : "twistMap") +
                                  "_" + about.param.method + "_threads" + about.param.threads;
                         });

} // namespace
