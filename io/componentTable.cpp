#include "io/componentTable.h"

#include "io/componentTableDetail.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <unistd.h>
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
// maxBlockedWidth wide (a block of at most 8 MiB); wider grids store each line directly.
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

componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen) {
  componentTable table(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), 0.0));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (afterOpen) {
    afterOpen();
  }
  if (fd < 0) {
    console << "invalid  " << label << " file\n";
    return table;
  }

  const long long capacity = static_cast<long long>(nx) * ny;
  // Line m goes to row m mod nx: consecutive lines land in different rows, which on a wide grid
  // costs a cache and TLB miss per line. Values are gathered for a block of file rows (runs of
  // nx lines) and moved to the table row by row, a short contiguous run in each.
  const size_t blockRows = static_cast<size_t>(nx) <= maxBlockedWidth ? rowsPerBlock : 0;
  std::vector<double> block(blockRows * static_cast<size_t>(nx));
  long long blockStart  = 0;                   // the first line of the block
  const auto flushBlock = [&](long long end) { // lines [blockStart, end) of the block
    const long long width = nx;
    const long long first = blockStart / width;
    for (long long i = 0; i < width; i++) {
      std::vector<double>& row = table[static_cast<size_t>(i)];
      for (long long j = first, at = i; j * width + i < end; j++, at += width) {
        row[static_cast<size_t>(j)] = block[static_cast<size_t>(at)];
      }
    }
    blockStart = end;
  };
  long long m  = 0;   // lines so far
  double value = 0.0; // an empty line repeats this; nothing carries over between files
  lineCount odd, outOfRange;
  std::string line; // the current line from its first non-blank byte, at most maxKeptLine bytes
  line.reserve(256);
  bool started   = false; // any byte of the current line seen
  bool leading   = true;  // still in the line's leading blanks
  bool truncated = false;
  std::istringstream parser;
  const auto endLine = [&] {
    lineKind kind = extractValue(line, value, parser);
    if (truncated && kind == lineKind::plain) {
      kind = lineKind::other;
    }
    if (m < capacity) {
      if (blockRows > 0) {
        block[static_cast<size_t>(m - blockStart)] = value;
        if (m + 1 - blockStart == static_cast<long long>(block.size())) {
          flushBlock(m + 1);
        }
      } else {
        table[static_cast<size_t>(m % nx)][static_cast<size_t>(m / nx)] = value;
      }
      if (kind == lineKind::other) {
        odd.add(m + 1, value);
      } else if (kind == lineKind::outOfRange) {
        outOfRange.add(m + 1, value);
      }
    }
    m++;
    line.clear();
    started   = false;
    leading   = true;
    truncated = false;
  };
  const auto addText = [&](const char* from, const char* to) {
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
  };

  std::vector<char> buffer(size_t(1) << 18);
  long long nulLine = 0;
  int readError     = 0;
  bool first        = true;
  for (;;) {
    ssize_t got   = 0;
    size_t filled = 0;
    // The first block holds at least the three bytes of a byte-order mark, when the file has
    // them, however the reads of a pipe split it.
    do {
      got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (got > 0) {
        filled += static_cast<size_t>(got);
      }
    } while ((got > 0 && first && filled < 3) || (got < 0 && errno == EINTR));
    if (got < 0) {
      readError = errno;
    }
    if (filled == 0) {
      break;
    }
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
      addText(p, feed != nullptr ? feed : end);
      if (feed == nullptr) {
        break;
      }
      endLine();
      p = feed + 1;
    }
    if (nul != nullptr) {
      nulLine = m + 1;
      break;
    }
    if (readError != 0) {
      break;
    }
  }
  ::close(fd);
  if (started) {
    endLine(); // a last line without its line feed
  }
  if (blockRows > 0) {
    flushBlock(std::min(m, capacity));
  }

  const std::string name = "warning: table " + label + " (" + path + ")";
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
  if (nulLine > 0) {
    warnings << name << ": a NUL byte on line " << nulLine
             << ", which no text table holds; the rest of the file is not read\n";
  }
  if (readError != 0) {
    warnings << name << ": reading failed after line " << m << ": " << std::strerror(readError)
             << "\n";
  }
  if (m != capacity) {
    warnings << "warning: table " << label << " (" << path << ") holds " << m << " values, the "
             << nx << " x " << ny << " grid has " << capacity << " cells\n";
  }
  return table;
}
