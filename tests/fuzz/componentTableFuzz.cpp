// libFuzzer target for the component-table reader. The first two bytes pick the grid (1 to 16
// along each axis), the rest is the file (an image file, FITS or .npy, may be refused). Besides
// running the reader on it (the sanitizers judge memory), the file read in ranges must give the
// serial reading's table and warnings, every line's value from the reader's fast path must be, bit
// for bit, the value formatted extraction from a string stream gives, and a line it calls plain
// must read back from the stream without failing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "io/componentTable.h"
#include "io/componentTableDetail.h"

namespace {

// One in-memory file for the whole run, reopened by path for each input.
int tableFile() {
  static const int fd = ::memfd_create("table", 0);
  return fd;
}

void checkLine(const std::string& line, std::istringstream& scratch) {
  double expected = 42.0, got = 42.0;
  std::istringstream stream(line);
  stream >> expected;
  const lineKind kind = extractValue(line, got, scratch);
  if (std::memcmp(&expected, &got, sizeof got) != 0) {
    std::abort();
  }
  if (kind == lineKind::plain && stream.fail()) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int nx = 1 + data[0] % 16;
  const int ny = 1 + data[1] % 16;
  const int fd = tableFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data + 2, size - 2, 0) != static_cast<ssize_t>(size - 2)) {
    return 0;
  }
  std::ostringstream console, warnings;
  componentTable table;
  try {
    table =
        readComponentTable("/proc/self/fd/" + std::to_string(fd), "vx", nx, ny, console, warnings);
  } catch (const std::invalid_argument&) {
    return 0; // an image file the reader refuses, with its reason
  }
  if (table.size() != static_cast<size_t>(nx) || table[0].size() != static_cast<size_t>(ny)) {
    std::abort();
  }
  // The file read in ranges (of 1 to 8 bytes, on 3 threads) gives the same table, bit for bit,
  // and the same warnings.
  std::ostringstream rangedConsole, rangedWarnings;
  const componentTable ranged =
      readTableInRanges("/proc/self/fd/" + std::to_string(fd), "vx", nx, ny, rangedConsole,
                        rangedWarnings, {}, 3, 1 + data[0] / 32);
  for (size_t i = 0; i < table.size(); i++) {
    if (std::memcmp(table[i].data(), ranged[i].data(), table[i].size() * sizeof(double)) != 0) {
      std::abort();
    }
  }
  if (rangedConsole.str() != console.str() || rangedWarnings.str() != warnings.str()) {
    std::abort();
  }

  std::istringstream scratch;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const char* end  = text + (size - 2);
  while (text < end) {
    const char* feed = static_cast<const char*>(std::memchr(text, '\n', end - text));
    const char* stop = feed != nullptr ? feed : end;
    checkLine(std::string(text, stop), scratch);
    text = stop + 1;
  }
  return 0;
}
