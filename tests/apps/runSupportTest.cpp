// The run frame of both programs against hostile use: closed standard descriptors, odd map
// paths, signals, bad numbers, memory limits, options out of place. Each case checks the exit
// status and the bytes left on disk.
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/runSupport.h"
#include "engine/windingSweep.h"
#include "host/hostLimits.h"
#include "io/componentTable.h"

#include "programRun.h"

namespace {

const std::string usageLine = "usage: twistMap [options] vx vy vz bx by bz nx ny";

// The names in folder (not recursive) that hold ".partial-": temporary files left behind.
std::vector<std::string> partialFiles(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name).find(".partial-") != std::string::npos) {
        found.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return found;
}

// The reference map of the 4 x 3 fixture, as every accepted map path must receive it.
std::string referenceMap(const tempFolder& folder) {
  const runResult r = run(folder, mapProgram + " " + tables + " 4 3 1 1 0.5 reference.map");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return readFile(folder.file("reference.map"));
}

} // namespace

TEST(runSupport, closedStandardDescriptorsNeverReachTheMap) {
  // A short table gives a warning and --progress writes to standard error: with descriptor 1 or
  // 2 closed, the map file would take it and receive those lines.
  tempFolder folder;
  writeFixture(folder, 4, 3, 7);
  folder.write("short.txt", "1\n2\n3\n");
  const std::string arguments =
      " --progress vx.txt vy.txt vz.txt bx.txt by.txt short.txt 4 3 1 1 0.5 m";
  const runResult reference = run(folder, mapProgram + arguments);
  ASSERT_EQ(reference.status, 0);
  ASSERT_NE(reference.err.find("warning: table bz"), std::string::npos) << reference.err;
  const std::string expected = readFile(folder.file("m"));
  for (const char* closing : {">&-", "2>&-", "<&-", ">&- 2>&- <&-"}) {
    std::remove(folder.file("m").c_str());
    const runResult r = run(folder, mapProgram + arguments + " " + closing);
    EXPECT_EQ(r.status, 0) << closing;
    EXPECT_EQ(readFile(folder.file("m")), expected) << closing;
  }
}

TEST(runSupport, mapPathsAreCheckedBeforeReadingAndFollowed) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 11);
  const std::string expected = referenceMap(folder);
  folder.write("expected.map", expected);
  // As root every file is writable: the cases then run as nobody, in a folder nobody may use,
  // and the sticky-folder case gets a file of root's to refuse.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(folder.path.c_str(), 0777), 0);
  }
  const std::string longName(249, 'n');
  const std::string longestName(255, 'l');
  const std::string tooLongName(256, 't');
  struct {
    const char* name;
    const char* setup; // shell lines, run as the program's user
    std::string map;
    int status;
    const char* check;      // a shell test of what is on disk afterwards
    const char* ownerSetup; // shell lines run as the test itself (root: another user's files)
  } cases[] = {
      {"inputItself", "", "bz.txt", 2, "cmp -s bz.txt bz.copy", ""},
      {"hardLinkToInput", "", "hard", 2, "cmp -s vx.txt vx.copy", "ln vx.txt hard"},
      {"symlinkToInput", "ln -s vy.txt soft", "soft", 2, "cmp -s vy.txt vy.copy", ""},
      {"device", "", "/dev/null", 0, "test -c /dev/null", ""},
      {"fifo", "mkfifo fifo && (cat fifo > fromFifo &)", "fifo", 0,
       "test -p fifo && for k in $(seq 50); do cmp -s fromFifo expected.map && break; "
       "sleep 0.1; done && cmp -s fromFifo expected.map",
       ""},
      // /dev/stdout on a pipe: its links end at no path, the pipe is written in place.
      {"standardOutputPipe", "", "/dev/stdout' | cat > 'viaPipe", 0,
       "grep -qxF \"$(head -n 1 expected.map)\" viaPipe", ""},
      {"symlinkIsFollowed", "echo old > target && ln -s target link", "link", 0,
       "test -L link && cmp -s target expected.map", ""},
      {"danglingSymlinkMakesItsTarget", "mkdir sub && ln -s sub/new dangling", "dangling", 0,
       "test -L dangling && cmp -s sub/new expected.map", ""},
      {"relativeLinkChain", "mkdir d && ln -s ../chained d/one && ln -s d/one two", "two", 0,
       "test -L two && test -L d/one && cmp -s chained expected.map", ""},
      {"mode600Kept", "echo old > private && chmod 600 private", "private", 0,
       "test \"$(stat -c %a private)\" = 600 && cmp -s private expected.map", ""},
      {"readOnlyRefused", "echo old > readOnly && chmod 444 readOnly", "readOnly", 1,
       "test \"$(cat readOnly)\" = old", ""},
      {"otherUsersFileInStickyFolder", "", "sticky/theirs", 1,
       "test \"$(cat sticky/theirs)\" = old",
       "mkdir sticky && chmod 1777 sticky && echo old > sticky/theirs && chmod 666 sticky/theirs"},
      {"emptyPath", "", "", 2, "true", ""},
      {"folder", "mkdir aFolder", "aFolder", 1, "test -d aFolder", ""},
      {"trailingSlash", "", "missing/", 1, "test ! -e missing", ""},
      {"missingFolder", "", "no/such/m", 1, "test ! -e no", ""},
      {"name249", "", longName, 0, "cmp -s n*n expected.map", ""},
      {"name255", "", longestName, 0, "cmp -s l*l expected.map", ""},
      {"name256Refused", "", tooLongName, 1, "test -z \"$(ls | grep ttt)\"", ""},
  };
  for (const char* input : {"bz", "vx", "vy"}) {
    folder.write(std::string(input) + ".copy", readFile(folder.file(std::string(input) + ".txt")));
  }
  for (const auto& c : cases) {
    if (!root && std::string(c.name) == "otherUsersFileInStickyFolder") {
      std::cout << "skipped " << c.name << ": making another user's file needs root\n";
      continue;
    }
    if (*c.ownerSetup != '\0') {
      ASSERT_EQ(run(folder, c.ownerSetup).status, 0) << c.name;
    }
    const std::string script =
        std::string(c.setup) + "\n" + mapProgram + " " + tables + " 4 3 1 1 0.5 '" + c.map + "'\n";
    folder.write("case.sh", script);
    const std::string runAs = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const runResult r       = run(folder, runAs + "sh case.sh");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.out.find(usageLine), std::string::npos) << c.name;
    } else if (c.status == 1) {
      EXPECT_EQ(r.out, "") << c.name << ": refused before the threshold line";
      EXPECT_EQ(r.err.find("twistMap: cannot write map file '"), 0u) << c.name << ": " << r.err;
    }
    EXPECT_EQ(run(folder, std::string("sh -c '") + c.check + "'").status, 0) << c.name;
    EXPECT_EQ(run(folder, "find . -name '*.partial-*' | wc -l").out, "0\n") << c.name;
  }
}

TEST(runSupport, signalsRemoveTheTemporaryFileAndEndTheRun) {
  if (threadSanitizer()) {
    // ThreadSanitizer's runtime takes the signals first and hands them on later, at points of
    // its own choosing: the run may die by the default action before the handler removes the file.
    GTEST_SKIP() << "signal delivery differs under ThreadSanitizer";
  }
  // A literal sweep of 150 x 150 footpoints on one thread takes seconds: each signal arrives
  // while the tables are read or the sweep runs, after the temporary file was made.
  tempFolder folder;
  writeFixture(folder, 150, 150, 13);
  const std::string earlier = "an earlier map\n";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT}) {
    folder.write("m", earlier);
    std::vector<std::string> arguments = {mapProgram, "--method", "literal", "--threads", "1"};
    for (const char* name : {"vx", "vy", "vz", "bx", "by", "bz"}) {
      arguments.push_back(folder.file(std::string(name) + ".txt"));
    }
    for (const char* value : {"150", "150", "1", "1", "0", "m"}) {
      arguments.emplace_back(value);
    }
    arguments.back() = folder.file("m");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string out = folder.file("out");
    const pid_t child     = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Default actions for every signal, no core file, console to a file.
      for (int s = 1; s < NSIG; s++) {
        ::signal(s, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    bool made = false;
    for (int k = 0; k < 2000 && !made; k++) {
      made = !partialFiles(folder.path).empty();
      if (!made) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_TRUE(made) << "no temporary file appeared";
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ": status " << status << ", " << readFile(out);
    EXPECT_EQ(partialFiles(folder.path), std::vector<std::string>()) << "signal " << signal;
    EXPECT_EQ(readFile(folder.file("m")), earlier) << "signal " << signal;
  }
}

TEST(runSupport, cellSizesAndThresholdsMustBeUsableNumbers) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 9);
  struct {
    const char* grid; // nx ny cellSizeX cellSizeY fieldThreshold
    const char* message;
  } refused[] = {
      {"4 3 0 1 0.5", "cellSizeX '0' reads as 0"},
      {"4 3 1 abc 0.5", "cellSizeY must be a number, not 'abc'"},
      {"4 3 nan 1 0.5", "cellSizeX 'nan' reads as nan"},
      {"4 3 1 inf 0.5", "cellSizeY 'inf' reads as inf"},
      {"4 3 -1 1 0.5", "cellSizeX '-1' reads as -1"},
      {"4 3 1e400 1 0.5", "cellSizeX '1e400' reads as inf"},
      {"4 3 1e308 1 0.5", "cellSizeX '1e308' reads as 1e+308"}, // 4 cells overflow
      {"4 3 1 1 nan", "fieldThreshold must be a finite number: 'nan' reads as nan"},
      {"4 3 1 1 abc", "fieldThreshold must be a number, not 'abc'"},
      {"4 3 1 1 inf", "fieldThreshold must be a finite number: 'inf' reads as inf"},
      {"4 3 1 1 1e999", "fieldThreshold must be a finite number: '1e999' reads as inf"},
      {"1e9 3 1 1 0.5", "nx '1e9' reads as 1, ny '3' reads as 3"},
      {"x 3 1 1 0.5", "nx must be a number, not 'x'"},
  };
  for (const auto& c : refused) {
    const runResult r = run(folder, mapProgram + " " + tables + " " + c.grid + " m");
    EXPECT_EQ(r.status, 2) << c.grid;
    EXPECT_EQ(r.out.find("twistMap: "), 0u) << c.grid;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.grid << "\n" << r.out;
    EXPECT_NE(r.out.find(usageLine), std::string::npos) << c.grid;
  }
  EXPECT_FALSE(std::ifstream(folder.file("m")).good()) << "no refused run wrote a map";
  struct {
    const char* grid;
    const char* threshold; // the first console line
  } accepted[] = {
      {"4 3 1 1 -5", "-5\n"},        // a negative number is an argument, not an option
      {"4 3 1.5x 1 .5", "0.5\n"},    // the leading number counts
      {"4 3 1 1 1e-400", "0\n"},     // below the smallest double: zero
      {"4 3 1e-300 1 0.5", "0.5\n"}, // tiny but positive
  };
  for (const auto& c : accepted) {
    const runResult r = run(folder, mapProgram + " " + tables + " " + c.grid + " m");
    EXPECT_EQ(r.status, 0) << c.grid << ": " << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.threshold) << c.grid;
  }
}

TEST(runSupport, warnsWhenTheDistanceFloorTakesNeighbours) {
  const struct {
    double cellX, cellY;
    exclusionRule exclude;
    bool warned;
  } cases[] = {
      {1.0, 1.0, exclusionRule::target, false},      {1e-7, 1.0, exclusionRule::target, true},
      {1e-7, 1.0, exclusionRule::rowColumn, false},  {1e-7, 1e-7, exclusionRule::rowColumn, true},
      {1e-6, 1e-6, exclusionRule::rowColumn, false}, {1e-300, 1e-300, exclusionRule::target, true},
  };
  for (const auto& c : cases) {
    gridArguments grid;
    grid.nx        = 4;
    grid.ny        = 3;
    grid.cellSizeX = c.cellX;
    grid.cellSizeY = c.cellY;
    EXPECT_EQ(distanceFloorWarning(grid, c.exclude).empty(), !c.warned)
        << c.cellX << " " << c.cellY;
  }
  // The program says so on standard error; its console and exit status stay as they were.
  tempFolder folder;
  writeFixture(folder, 4, 3, 9);
  const runResult r = run(folder, mapProgram + " --exclude target " + tables + " 4 3 1e-7 1 0.5 m");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("twistMap: warning: the spacing"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "0.5\n");
}

TEST(runSupport, optionsStandAnywhereBeforeTheirEnd) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 19);
  const std::string grid = " 4 3 1 1 0.5 ";
  ASSERT_EQ(run(folder, mapProgram + " --precision 3" + " " + tables + grid + "first").status, 0);
  const runResult late = run(folder, mapProgram + " " + tables + grid + "late --precision 3");
  EXPECT_EQ(late.status, 0) << late.out;
  EXPECT_EQ(readFile(folder.file("late")), readFile(folder.file("first")));
  const runResult middle =
      run(folder, mapProgram + " vx.txt vy.txt --precision=3 vz.txt bx.txt by.txt bz.txt" + grid +
                      "middle");
  EXPECT_EQ(middle.status, 0);
  EXPECT_EQ(readFile(folder.file("middle")), readFile(folder.file("first")));

  // After "--" a word starting with '-' is a file.
  folder.write("-vx.txt", readFile(folder.file("vx.txt")));
  const runResult dashed =
      run(folder, mapProgram + " --precision 3 -- -vx.txt vy.txt vz.txt bx.txt by.txt bz.txt" +
                      grid + "dashed");
  EXPECT_EQ(dashed.status, 0) << dashed.out;
  EXPECT_EQ(readFile(folder.file("dashed")), readFile(folder.file("first")));

  const std::string bxpot = readFile(folder.file("bxpot.txt"));
  struct {
    std::string arguments;
    const char* reason;
  } refused[] = {
      // twistMapRef's fourteen arguments: the map would have replaced bxpot.txt.
      {tables + grid + "bxpot.txt bypot.txt m", "takes 12 arguments, got 14"},
      {tables + grid + "m -x", "unknown option '-x'"},
      {"-x " + tables + grid + "m", "unknown option '-x'"},
      {tables + grid + "m --method", "--method needs a value"},
      {"--exclude rows " + tables + grid + "m", "--exclude takes rowcol or target, not 'rows'"},
      {"--projection diagonal " + tables + grid + "m",
       "--projection takes scaled, perpendicular or none, not 'diagonal'"},
  };
  for (const auto& c : refused) {
    const runResult r = run(folder, mapProgram + " " + c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out.find(std::string("twistMap: ") + c.reason + "\n"), 0u) << r.out;
    EXPECT_NE(r.out.find(usageLine), std::string::npos);
  }
  EXPECT_EQ(readFile(folder.file("bxpot.txt")), bxpot);
  EXPECT_FALSE(std::ifstream(folder.file("m")).good());
  EXPECT_NE(run(folder, mapProgram + " --help").out.find("--exclude R"), std::string::npos);
}

TEST(runSupport, projectionReachesTheGrids) {
  // scaled is the default map to the byte; the two others change it, each in its own way.
  tempFolder folder;
  writeFixture(folder, 9, 7, 29);
  const std::string grid = " 9 7 1 1 5 ";
  std::map<std::string, std::string> maps;
  for (const char* projection : {"", "scaled", "perpendicular", "none"}) {
    const std::string option = *projection ? std::string("--projection ") + projection + " " : "";
    const std::string name   = *projection ? projection : "default";
    const runResult r =
        run(folder, mapProgram + " --precision 17 " + option + tables + grid + name);
    ASSERT_EQ(r.status, 0) << projection << ": " << r.err;
    maps[name] = readFile(folder.file(name));
  }
  EXPECT_EQ(maps["scaled"], maps["default"]);
  EXPECT_NE(maps["perpendicular"], maps["default"]);
  EXPECT_NE(maps["none"], maps["default"]);
  EXPECT_NE(maps["none"], maps["perpendicular"]);
  EXPECT_NE(run(folder, mapProgram + " --help").out.find("--projection P"), std::string::npos);
}

TEST(runSupport, exclusionRuleReachesTheSweep) {
  // Under the target rule the row and column of each footpoint count: the map must change, the
  // exact methods must agree bit for bit, and an engine that refuses the rule must fail cleanly.
  tempFolder folder;
  writeFixture(folder, 9, 7, 23);
  const std::string grid = " 9 7 1 1 5 ";
  ASSERT_EQ(run(folder, mapProgram + " --precision 17 --method literal " + tables + grid + "rowcol")
                .status,
            0);
  std::string targetMap;
  for (const char* method : {"literal", "exact", "fft"}) {
    sweepMethod m;
    ASSERT_TRUE(parseSweepMethod(method, m));
    if (!sweepMethodAvailable(m)) {
      continue;
    }
    const std::string earlier = "an earlier map\n";
    folder.write(method, earlier);
    const runResult r = run(folder, mapProgram + " --precision 17 --exclude target --method " +
                                        method + " " + tables + grid + method);
    EXPECT_EQ(partialFiles(folder.path), std::vector<std::string>()) << method;
    if (r.status == 1) {
      // An engine that does not evaluate the rule yet.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.find("twistMap: "), 0u) << r.err;
      EXPECT_EQ(readFile(folder.file(method)), earlier);
      EXPECT_EQ(r.out.find("escaped ?"), std::string::npos);
      continue;
    }
    ASSERT_EQ(r.status, 0) << method << ": " << r.err;
    const std::string map = readFile(folder.file(method));
    EXPECT_NE(map, readFile(folder.file("rowcol"))) << method;
    if (m != sweepMethod::fft) {
      if (targetMap.empty()) {
        targetMap = map;
      }
      EXPECT_EQ(map, targetMap) << method;
    }
  }
  EXPECT_FALSE(targetMap.empty()) << "the literal method evaluates the target rule";
}

TEST(runSupport, memoryLimits) {
  if (shadowSanitizer()) {
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  }
  tempFolder folder;
  // Refused before reading: the address-space limit is below what the grid needs.
  const runResult refused =
      run(folder, "ulimit -v 200000; " + mapProgram + " a b c d e f 1024 1024 1 1 10 m");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find("twistMap: a 1024 x 1024 grid needs about "), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(" MiB of the address-space limit\n"), std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("invalid"), std::string::npos) << "no table was read";

  // Passed, with too little room left for the libraries and the threads' stacks: the run runs
  // out of memory on the way and must say so, leaving no temporary file and the earlier map.
  if (!sweepMethodAvailable(sweepMethod::fft)) {
    GTEST_SKIP() << "the fft method is not built";
  }
  const long long nx = 1024, ny = 1024;
  // Tables of one value each: the first line, then blank lines that repeat it.
  for (const char* name : {"vx", "vy", "vz", "bx", "by", "bz"}) {
    std::string text = std::string(name) == "bz" ? "50\n" : "1\n";
    text.append(static_cast<size_t>(nx * ny - 1), '\n');
    folder.write(std::string(name) + ".txt", text);
  }
  // What the size check counts: the tables are freed before the sweep.
  const double needed =
      runMemoryBytes(6 * 8 + 4 * 24, 6 * 8, sweepMethod::fft, obsRecordWidth, nx, ny);
  const long long limit     = static_cast<long long>(needed / 1024) + 2048;
  const std::string earlier = "an earlier map\n";
  folder.write("m", earlier);
  const runResult r = run(folder, "ulimit -v " + std::to_string(limit) + "; " + mapProgram +
                                      " --method fft " + tables + " 1024 1024 1 1 10 m");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.find("twistMap: out of memory: this run needs more than the "), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(readFile(folder.file("m")), earlier);
  EXPECT_EQ(partialFiles(folder.path), std::vector<std::string>());
}

TEST(runSupport, fewerThreadsWhereTheAddressSpaceLimitNeedsIt) {
  if (shadowSanitizer()) {
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  }
  tempFolder folder;
  writeFixture(folder, 40, 30, 5);
  // 64 threads' stacks alone take more than the limit: the run goes on with fewer.
  const runResult r =
      run(folder, "ulimit -v 300000; " + mapProgram + " --threads 64 " + tables + " 40 30 1 1 0 m");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("threads instead of 64: the address-space limit"), std::string::npos)
      << r.err;
  const runResult free = run(folder, mapProgram + " --threads 4 " + tables + " 40 30 1 1 0 n");
  ASSERT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(readFile(folder.file("m")), readFile(folder.file("n")));
}

// A child of this process's memory control group with limit bytes, or "" where none can be made
// (not root, no writable controller): beside the first of its memory-limit files, a group whose
// own file of that name takes the limit.
std::string limitedControlGroup(long long bytes) {
  const std::vector<std::string> files = controlGroupMemoryLimitFiles();
  if (files.empty()) {
    return "";
  }
  const size_t slash          = files.front().find_last_of('/');
  const std::string folder    = files.front().substr(0, slash + 1);
  const std::string limitFile = files.front().substr(slash + 1);
  const std::string child     = folder + "twistMapTest-" + std::to_string(::getpid());
  if (::mkdir(child.c_str(), 0755) != 0) {
    return "";
  }
  std::ofstream limit(child + "/" + limitFile);
  limit << bytes << "\n";
  limit.close();
  if (!limit) {
    ::rmdir(child.c_str());
    return "";
  }
  return child;
}

TEST(runSupport, controlGroupMemoryLimit) {
  // A run inside a control group whose memory limit is below physical memory and every
  // resource limit is measured against that limit, and says so.
  const std::string group = limitedControlGroup(200LL << 20);
  if (group.empty()) {
    GTEST_SKIP() << "no memory control group can be made here (needs root and a writable "
                    "memory controller)";
  }
  tempFolder folder;
  // Writing 0 to cgroup.procs moves the writing shell itself, which then becomes the program.
  const runResult refused = run(folder, "echo 0 > " + group + "/cgroup.procs && exec " +
                                            mapProgram + " a b c d e f 4096 4096 1 1 10 m");
  ::rmdir(group.c_str());
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("twistMap: a 4096 x 4096 grid needs about "), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(" MiB of the control-group memory limit\n"), std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("invalid"), std::string::npos) << "no table was read";
}

TEST(runSupport, failuresOfTheComputationEndTheRunCleanly) {
  // The frame itself, in a child process, with computations that fail in each way a sweep can:
  // an exception on the calling thread, inside an OpenMP parallel region, or on another thread,
  // where nothing can catch it and the process must still end with one line and status 1.
  tempFolder folder;
  writeFixture(folder, 4, 3, 29);
  const std::string earlier = "an earlier map\n";
  struct {
    const char* name;
    std::function<void()> fail;
    const char* message;
  } cases[] = {
      {"invalidArgument", [] { throw std::invalid_argument("sweep: no such rule"); },
       "twistMap: sweep: no such rule\n"},
      {"outOfMemory", [] { throw std::bad_alloc(); }, "twistMap: out of memory"},
      {"outOfMemoryInAParallelRegion",
       [] {
#pragma omp parallel num_threads(3)
         { throw std::bad_alloc(); }
       },
       "twistMap: out of memory"},
      {"exceptionOnAThread",
       [] { std::thread([] { throw std::runtime_error("lost on a thread"); }).join(); },
       "twistMap: lost on a thread\n"},
  };
  for (const auto& c : cases) {
    folder.write("m", earlier);
    std::vector<std::string> arguments = {"twistMap"};
    for (const char* name : {"vx", "vy", "vz", "bx", "by", "bz"}) {
      arguments.push_back(folder.file(std::string(name) + ".txt"));
    }
    for (const char* value : {"4", "3", "1", "1", "0.5"}) {
      arguments.emplace_back(value);
    }
    arguments.push_back(folder.file("m"));
    const std::string out = folder.file("out"), err = folder.file("err");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      std::vector<char*> argv;
      for (std::string& argument : arguments) {
        argv.push_back(argument.data());
      }
      const struct mapProgram program {
        "twistMap", "...", "", 12, 11, {0, 1, 2, 3, 4, 5}, 144.0, obsMapLayout()
      };
      const int status = runMapProgram(program, static_cast<int>(argv.size()), argv.data(),
                                       [&c](const std::vector<std::string>&, const gridArguments&,
                                            const sweepOptions&, velocityProjection) {
                                         c.fail();
                                         return recordTable();
                                       });
      std::fflush(nullptr);
      ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status;
    const std::string message = readFile(err);
    EXPECT_EQ(message.find(c.message), 0u) << c.name << ": " << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << c.name << ": " << message;
    EXPECT_EQ(readFile(out), "0.5\n") << c.name;
    EXPECT_EQ(readFile(folder.file("m")), earlier) << c.name;
    EXPECT_EQ(partialFiles(folder.path), std::vector<std::string>()) << c.name;
  }
}

// The tables are read several at once, but what each reader says must reach standard output and
// standard error table by table, in the order given, as reading them one by one gives it; the
// tables themselves must be the ones read alone.
TEST(runSupport, tablesReadTogetherSpeakInTheirOrder) {
  tempFolder folder;
  folder.write("good.txt", "1\n2\n3\n4\n5\n6\n");
  folder.write("short.txt", "7\n8\n");
  folder.write("odd.txt", "1\nabc\n3\n4 5\n5\n6\n7\n");
  const std::vector<tableInput> inputs = {
      {folder.file("good.txt"), "vx"},           {folder.file("missing.txt"), "vy"},
      {folder.file("short.txt"), "vz"},          {folder.file("odd.txt"), "bx"},
      {folder.file("gone.txt"), "bx pot"},       {folder.file("good.txt"), "by"},
      {folder.file("none.txt"), "by pot", true}, {folder.file("short.txt"), "bz"}};
  std::ostringstream expectedOut, expectedErr;
  std::vector<componentTable> expected;
  for (const tableInput& input : inputs) {
    std::function<void()> echo;
    if (input.echoPath) {
      echo = [&] { expectedOut << input.path << "\n"; };
    }
    expected.push_back(
        readComponentTable(input.path, input.label, 3, 2, expectedOut, expectedErr, echo));
  }
  for (int threads : {1, 3, 8}) {
    std::ostringstream out, err;
    std::streambuf* const savedOut         = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const savedErr         = std::cerr.rdbuf(err.rdbuf());
    const std::vector<componentTable> read = readInputTables(inputs, 3, 2, threads);
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
    EXPECT_EQ(out.str(), expectedOut.str()) << threads;
    EXPECT_EQ(err.str(), expectedErr.str()) << threads;
    EXPECT_EQ(read, expected) << threads;
  }
}

// --progress shows the phases of a run on standard error, in their order and after the tables'
// warnings; standard output stays as it was, and without --progress standard error (not a
// terminal here) gets no phase at all.
TEST(runSupport, progressShowsThePhasesOnStandardErrorOnly) {
  tempFolder folder;
  writeFixture(folder, 6, 5, 31);
  folder.write("short.txt", "1\n2\n");
  const std::string arguments = " vx.txt vy.txt vz.txt bx.txt by.txt short.txt 6 5 1 1 0.5 m";
  const runResult quiet       = run(folder, mapProgram + arguments);
  const runResult shown       = run(folder, mapProgram + " --progress" + arguments);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, quiet.out);
  EXPECT_EQ(quiet.err.find(" at "), std::string::npos) << quiet.err;
  size_t at = shown.err.find("warning: table bz");
  ASSERT_NE(at, std::string::npos) << shown.err;
  EXPECT_GT(at, shown.err.find("reading the tables at ")) << shown.err;
  for (const char* phase : {"building the grids at ", "sweeping at ", "sweep 100.0 %",
                            "writing the map at ", "map written at "}) {
    const size_t next = shown.err.find(phase, at);
    ASSERT_NE(next, std::string::npos) << phase << " after " << at << ": " << shown.err;
    at = next;
  }
  EXPECT_EQ(shown.err.back(), '\n');
}
