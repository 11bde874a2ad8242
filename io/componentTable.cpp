#include "io/componentTable.h"

#include "io/componentTableBinary.h"
#include "io/componentTableDetail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The lines of one kind of trouble in a table: how many, and the first of them.
struct lineCount {
  long long count = 0;
  long long first = 0; // 1-based line number
  double value    = 0.0;

  void add(long long line, double read) {
    if (count++ == 0) {
      first = line;
      value = read;
    }
  }
};

// File rows (runs of nx lines) gathered before they are moved to the table, for grids up to
// maxBlockedWidth wide (a block of at most 8 MiB); wider grids store each line directly, from
// blocks of maxBlockedWidth lines.
constexpr size_t rowsPerBlock    = 16;
constexpr size_t maxBlockedWidth = 65536;

std::string plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

lineKind extractValue(const std::string& line, double& value, std::istringstream& parser) {
  // Fast path for the plain decimal numbers of real tables:
  // [+-](digits[.digits] | .digits)[(e|E)[+-]digits], converted by from_chars, which gives the
  // correctly rounded value as the stream does; everything else goes through the stream itself.
  const char* c   = line.data();
  const char* end = c + line.size();
  while (c < end && isBlank(*c)) {
    c++;
  }
  if (c == end) {
    return lineKind::blank; // the stream would fail before converting and leave value alone
  }
  const char* number = c;
  if (*c == '+' || *c == '-') {
    c++;
  }
  const char* mantissa = c;
  size_t digits        = 0;
  while (c < end && isDigit(*c)) {
    c++;
    digits++;
  }
  if (c < end && *c == '.') {
    c++;
    while (c < end && isDigit(*c)) {
      c++;
      digits++;
    }
  }
  bool plain = digits > 0;
  if (plain && c < end && (*c == 'e' || *c == 'E')) {
    const char* e = c + 1;
    if (e < end && (*e == '+' || *e == '-')) {
      e++;
    }
    if (e < end && isDigit(*e)) {
      while (e < end && isDigit(*e)) {
        e++;
      }
      c = e;
    } else {
      plain = false; // a dangling exponent: the stream's own rule decides
    }
  }
  lineKind kind = lineKind::other;
  if (plain) {
    double parsed                  = 0.0;
    const std::from_chars_result r = std::from_chars(*number == '+' ? mantissa : number, c, parsed);
    if (r.ec == std::errc() && r.ptr == c) {
      value = parsed;
      while (c < end && isBlank(*c)) {
        c++;
      }
      return c == end ? lineKind::plain : lineKind::other;
    }
    if (r.ec == std::errc::result_out_of_range) {
      kind = lineKind::outOfRange;
    }
  }
  parser.clear();
  parser.str(line);
  parser >> value;
  return kind;
}

namespace {

// The text of one table line as the reader keeps it: from its first non-blank byte, at most
// maxKeptLine bytes, however the reads split the line.
class lineText {
public:
  lineText() { line.reserve(256); }

  void add(const char* from, const char* to) {
    started = started || from < to;
    if (leading) {
      while (from < to && isBlank(*from)) {
        from++;
      }
      leading = from == to;
    }
    const size_t room = maxKeptLine - line.size();
    const size_t size = static_cast<size_t>(to - from);
    line.append(from, size < room ? size : room);
    truncated = truncated || size > room;
  }

  /// Whether any byte of the current line was seen.
  bool begun() const { return started; }

  /// Ends the line: its value into value (left as it was by a blank line) and what it held (a
  /// plain number cut short counts as other); the next line starts empty.
  lineKind end(double& value, std::istringstream& parser) {
    lineKind kind = extractValue(line, value, parser);
    if (truncated && kind == lineKind::plain) {
      kind = lineKind::other;
    }
    line.clear();
    started   = false;
    leading   = true;
    truncated = false;
    return kind;
  }

private:
  std::string line;
  bool started   = false; // any byte of the current line seen
  bool leading   = true;  // still in the line's leading blanks
  bool truncated = false;
};

// How a scan of a file's bytes ended.
struct scanEnd {
  long long lines   = 0; // lines ended
  long long nulLine = 0; // 1-based line (of the scan) of a NUL byte; 0 without one
  int readError     = 0;
};

// Scans the bytes of fd from offset from: to its end by read() when to < 0, else bytes
// [from, to) by pread(). Calls line(kind) after each line with value updated (a blank line
// leaves it as it was). fileStart: the scan starts the file, where a byte-order mark is
// skipped. A NUL byte ends the scan; so does a read error, after the bytes read before it; a
// last line without its line feed is ended too.
template <class lineFunction>
scanEnd scanLines(int fd, long long from, long long to, bool fileStart, double& value,
                  const lineFunction& line) {
  scanEnd result;
  lineText text;
  std::istringstream parser;
  std::vector<char> buffer(size_t(1) << 18);
  long long at = from;
  bool first   = fileStart;
  for (;;) {
    ssize_t got   = 0;
    size_t filled = 0;
    // The first block holds at least the three bytes of a byte-order mark, when the file has
    // them, however the reads of a pipe split it.
    do {
      size_t want = buffer.size() - filled;
      if (to >= 0) {
        want = std::min(want, static_cast<size_t>(to - at) - filled);
        if (want == 0) {
          got = 0;
          break;
        }
        got = ::pread(fd, buffer.data() + filled, want,
                      static_cast<off_t>(at) + static_cast<off_t>(filled));
      } else {
        got = ::read(fd, buffer.data() + filled, want);
      }
      if (got > 0) {
        filled += static_cast<size_t>(got);
      }
    } while ((got > 0 && first && filled < 3) || (got < 0 && errno == EINTR));
    if (got < 0) {
      result.readError = errno;
    }
    if (filled == 0) {
      break;
    }
    at += static_cast<long long>(filled);
    const char* p   = buffer.data();
    const char* end = p + filled;
    if (first && filled >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
    }
    first           = false;
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (nul != nullptr) {
      end = nul;
    }
    while (p < end) {
      const char* feed =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      text.add(p, feed != nullptr ? feed : end);
      if (feed == nullptr) {
        break;
      }
      line(text.end(value, parser));
      result.lines++;
      p = feed + 1;
    }
    if (nul != nullptr) {
      result.nulLine = result.lines + 1;
      break;
    }
    if (result.readError != 0) {
      break;
    }
  }
  if (text.begun()) {
    line(text.end(value, parser)); // a last line without its line feed
    result.lines++;
  }
  return result;
}

// What a reading found, for the warnings.
struct readOutcome {
  long long lines   = 0;
  long long nulLine = 0;
  int readError     = 0;
  lineCount odd, outOfRange;
};

void countKind(readOutcome& outcome, lineKind kind, long long line, double value) {
  if (kind == lineKind::other) {
    outcome.odd.add(line, value);
  } else if (kind == lineKind::outOfRange) {
    outcome.outOfRange.add(line, value);
  }
}

// Moves lines [first, end) of a run of consecutive lines, values[m - first] for line m, to
// their cells: line m to row m mod nx, place m div nx. Consecutive lines land in different
// rows, which on a wide grid costs a cache and TLB miss per line; blocks of file rows (runs of
// nx lines) are moved row by row, a short contiguous run in each.
void placeLines(componentTable& table, int nx, const double* values, long long first,
                long long end) {
  const long long width = nx;
  if (static_cast<size_t>(nx) > maxBlockedWidth) {
    for (long long m = first; m < end; m++) {
      table[static_cast<size_t>(m % width)][static_cast<size_t>(m / width)] = values[m - first];
    }
    return;
  }
  const long long blockRows = static_cast<long long>(rowsPerBlock);
  for (long long j0 = first / width; j0 * width < end; j0 += blockRows) {
    const long long j1 = std::min(j0 + blockRows, (end + width - 1) / width);
    for (long long i = 0; i < width; i++) {
      std::vector<double>& row = table[static_cast<size_t>(i)];
      for (long long j = j0; j < j1; j++) {
        const long long m = j * width + i;
        if (m >= first && m < end) {
          row[static_cast<size_t>(j)] = values[m - first];
        }
      }
    }
  }
}

// The whole file, one line after another, on this thread.
readOutcome readSerially(int fd, componentTable& table, int nx, long long capacity) {
  readOutcome outcome;
  // Values are gathered for a block of file rows and placed together.
  const long long blockLines =
      std::min(capacity, static_cast<size_t>(nx) <= maxBlockedWidth
                             ? static_cast<long long>(rowsPerBlock) * static_cast<long long>(nx)
                             : static_cast<long long>(maxBlockedWidth));
  std::vector<double> block(static_cast<size_t>(blockLines));
  long long blockStart = 0;
  long long m          = 0;
  double value         = 0.0; // an empty line repeats this; nothing carries over between files
  const scanEnd ended  = scanLines(fd, 0, -1, true, value, [&](lineKind kind) {
    if (m < capacity) {
      block[static_cast<size_t>(m - blockStart)] = value;
      if (m + 1 - blockStart == blockLines) {
        placeLines(table, nx, block.data(), blockStart, m + 1);
        blockStart = m + 1;
      }
      countKind(outcome, kind, m + 1, value);
    }
    m++;
  });
  placeLines(table, nx, block.data(), blockStart, std::min(m, capacity));
  outcome.lines     = ended.lines;
  outcome.nulLine   = ended.nulLine;
  outcome.readError = ended.readError;
  return outcome;
}

// One range of a file read on its own: the values and kinds of its first lines (at most the
// grid's capacity: later ones land past the grid wherever the range starts).
struct rangeLines {
  long long from = 0, to = 0; // bytes
  std::vector<double> values;
  std::vector<lineKind> kinds;
  long long unknown = 0;     // leading blank lines, whose value is the one before the range
  bool known        = false; // a line of the range set the value
  double last       = 0.0;   // the value after the range's last line, when known
  scanEnd ended;
};

// Runs work(k) for k < count on up to threads threads.
template <class workFunction> void onThreads(size_t count, int threads, const workFunction& work) {
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (size_t k = next++; k < count; k = next++) {
      work(k);
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < std::min(count, static_cast<size_t>(std::max(threads, 1))); t++) {
      helpers.emplace_back(run);
    }
  } catch (const std::system_error&) {
    // Fewer threads then.
  }
  run();
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

// The file in ranges of about rangeBytes that start after a line feed, scanned concurrently
// and then joined in file order: the same lines, values and counts as readSerially. False
// when a read failed (the caller reads the file serially then) or a failure occurred
// in a thread.
bool readInRanges(int fd, long long size, int threads, long long rangeBytes, componentTable& table,
                  int nx, long long capacity, readOutcome& outcome) {
  // Range boundaries: just after the first line feed at or past each multiple of rangeBytes.
  std::vector<long long> starts{0};
  std::vector<char> probe(4096);
  for (long long want = rangeBytes; want < size; want += rangeBytes) {
    long long at    = std::max(want, starts.back());
    long long start = size;
    while (at < size) {
      const ssize_t got = ::pread(fd, probe.data(), probe.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return false;
      }
      const char* feed =
          static_cast<const char*>(std::memchr(probe.data(), '\n', static_cast<size_t>(got)));
      if (feed != nullptr) {
        start = at + (feed - probe.data()) + 1;
        break;
      }
      at += got;
    }
    if (start >= size) {
      break;
    }
    if (start > starts.back()) {
      starts.push_back(start);
    }
  }
  std::vector<rangeLines> ranges(starts.size());
  for (size_t k = 0; k < ranges.size(); k++) {
    ranges[k].from = starts[k];
    ranges[k].to   = k + 1 < starts.size() ? starts[k + 1] : size;
  }
  std::atomic<bool> failed{false};
  onThreads(ranges.size(), threads, [&](size_t k) {
    try {
      rangeLines& r = ranges[k];
      double value  = 0.0;
      r.known       = k == 0; // the file starts at 0.0
      r.ended       = scanLines(fd, r.from, r.to, k == 0, value, [&](lineKind kind) {
        if (!r.known && kind == lineKind::blank) {
          r.unknown++;
        } else {
          r.known = true;
        }
        if (static_cast<long long>(r.values.size()) < capacity) {
          r.values.push_back(value);
          r.kinds.push_back(kind);
        }
      });
      r.last        = value;
    } catch (...) {
      failed = true;
    }
  });
  if (failed) {
    return false;
  }
  // In file order: the value carried into each range, where each range's lines start, and the
  // end at the first NUL byte.
  std::vector<long long> firstLine(ranges.size(), 0);
  size_t used    = ranges.size();
  double carried = 0.0;
  long long m    = 0;
  for (size_t k = 0; k < ranges.size(); k++) {
    rangeLines& r = ranges[k];
    if (r.ended.readError != 0) {
      return false;
    }
    for (long long u = 0; u < r.unknown && u < static_cast<long long>(r.values.size()); u++) {
      r.values[static_cast<size_t>(u)] = carried;
    }
    if (r.known) {
      carried = r.last;
    }
    firstLine[k] = m;
    m += r.ended.lines;
    if (r.ended.nulLine > 0) {
      outcome.nulLine = firstLine[k] + r.ended.nulLine;
      used            = k + 1;
      break;
    }
  }
  outcome.lines = m;
  // The ranges' lines to their cells, concurrently (each range has cells of its own), and
  // their kinds counted per range and joined in order.
  std::vector<readOutcome> counts(used);
  onThreads(used, threads, [&](size_t k) {
    const rangeLines& r = ranges[k];
    const long long end =
        std::min(capacity, firstLine[k] + static_cast<long long>(r.values.size()));
    if (firstLine[k] < end) {
      placeLines(table, nx, r.values.data(), firstLine[k], end);
    }
    for (long long g = firstLine[k]; g < end; g++) {
      const size_t at = static_cast<size_t>(g - firstLine[k]);
      countKind(counts[k], r.kinds[at], g + 1, r.values[at]);
    }
  });
  for (const readOutcome& c : counts) {
    for (const auto& kind : {std::make_pair(&c.odd, &outcome.odd),
                             std::make_pair(&c.outOfRange, &outcome.outOfRange)}) {
      if (kind.first->count > 0) {
        if (kind.second->count == 0) {
          kind.second->first = kind.first->first;
          kind.second->value = kind.first->value;
        }
        kind.second->count += kind.first->count;
      }
    }
  }
  return true;
}

// A table stored as an image: it must be the grid's size (or, in a .npy file, nx * ny values in
// one axis, in table order). Refusals carry the table's name and path.
void readImageTable(int fd, tableFormat format, const std::string& path, const std::string& label,
                    componentTable& table, int threads) {
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closeAtEnd{fd};
  const std::string name = "table " + label + " (" + path + "): ";
  const long long nx     = static_cast<long long>(table.size());
  const long long ny     = static_cast<long long>(table[0].size());
  try {
    binaryImage image = describeBinaryTable(fd, format, nullptr);
    if (format == tableFormat::npy && image.height == 1 && image.width == nx * ny) {
      image.width        = nx;
      image.height       = ny;
      image.fortranOrder = false;
    }
    if (image.width != nx || image.height != ny) {
      throw std::invalid_argument(std::string(format == tableFormat::fits ? "a FITS" : "a .npy") +
                                  " image of " + std::to_string(image.width) + " x " +
                                  std::to_string(image.height) + " pixels, the grid is " +
                                  std::to_string(nx) + " x " + std::to_string(ny));
    }
    readBinaryTable(fd, image, table, threads);
  } catch (const std::invalid_argument& refused) {
    throw std::invalid_argument(name + refused.what());
  }
}

} // namespace

std::vector<std::string> readTableWcsCards(const std::string& path) {
  std::vector<std::string> cards;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return cards;
  }
  try {
    if (detectTableFormat(fd) == tableFormat::fits) {
      describeBinaryTable(fd, tableFormat::fits, &cards);
    }
  } catch (const std::invalid_argument&) {
    cards.clear();
  }
  ::close(fd);
  return cards;
}

componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen, int threads) {
  return readTableInRanges(path, label, nx, ny, console, warnings, afterOpen, threads,
                           minRangedBytes);
}

componentTable readTableInRanges(const std::string& path, const std::string& label, int nx, int ny,
                                 std::ostream& console, std::ostream& warnings,
                                 const std::function<void()>& afterOpen, int threads,
                                 long long smallestRange) {
  componentTable table(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), 0.0));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (afterOpen) {
    afterOpen();
  }
  if (fd < 0) {
    console << "invalid  " << label << " file\n";
    return table;
  }
  const tableFormat format = detectTableFormat(fd);
  if (format != tableFormat::text) {
    readImageTable(fd, format, path, label, table, threads);
    return table;
  }

  const long long capacity = static_cast<long long>(nx) * ny;
  readOutcome outcome;
  bool done = false;
  struct stat about {};
  // A regular file of at least two ranges may be read in ranges; pipes, devices and short
  // files are read one line after another.
  if (threads > 1 && ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode) &&
      about.st_size >= 2 * smallestRange) {
    const long long size  = static_cast<long long>(about.st_size);
    const long long range = std::max(smallestRange, (size + threads - 1) / threads);
    done                  = readInRanges(fd, size, threads, range, table, nx, capacity, outcome);
    if (!done) {
      // A read failed: from the start again, one line after another, where the failure is
      // reported as it happens.
      outcome = readOutcome();
      table.assign(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), 0.0));
      if (::lseek(fd, 0, SEEK_SET) != 0) {
        outcome.readError = errno;
        done              = true;
      }
    }
  }
  if (!done) {
    outcome = readSerially(fd, table, nx, capacity);
  }
  ::close(fd);
  const long long m = outcome.lines;

  const std::string name      = "warning: table " + label + " (" + path + ")";
  const lineCount& odd        = outcome.odd;
  const lineCount& outOfRange = outcome.outOfRange;
  if (odd.count > 0) {
    warnings << name << ": " << plural(odd.count, "line is", "lines are")
             << " not a plain number, the first is line " << odd.first << " (read as " << odd.value
             << ")\n";
  }
  if (outOfRange.count > 0) {
    warnings << name << ": " << plural(outOfRange.count, "number is", "numbers are")
             << " out of the range of doubles, the first on line " << outOfRange.first
             << " (read as " << outOfRange.value << ")\n";
  }
  if (outcome.nulLine > 0) {
    warnings << name << ": a NUL byte on line " << outcome.nulLine
             << ", which no text table holds; the rest of the file is not read\n";
  }
  if (outcome.readError != 0) {
    warnings << name << ": reading failed after line " << m << ": "
             << std::strerror(outcome.readError) << "\n";
  }
  if (m != capacity) {
    warnings << "warning: table " << label << " (" << path << ") holds " << m << " values, the "
             << nx << " x " << ny << " grid has " << capacity << " cells\n";
  }
  return table;
}
