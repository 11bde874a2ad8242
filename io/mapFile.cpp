#include "io/mapFile.h"

#include "io/mapFileDetail.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void obsColumns(const double* r, double* c) {
  for (int k = 0; k < 4; k++) {
    c[k] = r[k];
  }
  for (int k = 4; k < 10; k++) {
    c[k] = -r[k];
  }
}

void obsAccumulate(const double* r, const double*, double* s) {
  for (int k = 0; k < 6; k++) {
    s[k] = s[k] - r[k + 4];
  }
  s[6] = (std::fabs(r[2]) * (-r[4])) + s[6];
}

// Columns 11, 12, 21 and 22 are the negated sums of the three sign- or flux-weighted sums of one
// family, formed as ((-first) - second) - third.
void potColumns(const double* r, double* c) {
  for (int k = 0; k < 4; k++) {
    c[k] = r[k];
  }
  for (int k = 4; k < 10; k++) {
    c[k] = -r[k];
  }
  c[10] = ((-r[4]) - r[6]) - r[8];
  c[11] = ((-r[5]) - r[7]) - r[9];
  for (int k = 10; k < 18; k++) {
    c[k + 2] = -r[k];
  }
  c[20] = ((-r[12]) - r[14]) - r[16];
  c[21] = ((-r[13]) - r[15]) - r[17];
}

void potAccumulate(const double* r, const double* c, double* s) {
  for (int k = 0; k < 6; k++) {
    s[k] = s[k] - r[k + 4];
  }
  s[6] = s[6] + c[10];
  s[7] = s[7] + c[11];
  for (int k = 0; k < 8; k++) {
    s[k + 8] = s[k + 8] - r[k + 10];
  }
  s[16] = s[16] + c[20];
  s[17] = s[17] + c[21];
}

} // namespace

mapLayout obsMapLayout() { return {10, 10, 7, obsColumns, obsAccumulate}; }

mapLayout potMapLayout() { return {18, 22, 18, potColumns, potAccumulate}; }

int formatNumber(char* buffer, size_t size, double v, int precision) {
  // The output streams write doubles in their default format as printf's "%.*g" does;
  // to_chars in general format with a precision is defined to give the same characters, and
  // is three times faster. Infinities and NaN keep printf's spelling.
  if (std::isfinite(v)) {
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + size, v, std::chars_format::general, precision);
    if (r.ec == std::errc()) {
      return static_cast<int>(r.ptr - buffer);
    }
  }
  return std::snprintf(buffer, size, "%.*g", precision, v);
}

pendingMapFile::~pendingMapFile() {
  if (stream != nullptr) {
    std::fclose(stream);
  }
  if (!committed && !temporary.empty()) {
    ::unlink(temporary.c_str());
  }
}

bool pendingMapFile::fail(std::string& error, const std::string& what) {
  error = what + ": " + std::strerror(errno);
  return false;
}

bool pendingMapFile::open(const std::string& targetPath, std::string& error) {
  target = targetPath;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "is a folder";
    return false;
  }
  const size_t slash     = target.find_last_of('/');
  const std::string dir  = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern    = dir + "." + name + ".partial.XXXXXX";
  std::vector<char> chars(pattern.begin(), pattern.end());
  chars.push_back('\0');
  const int fd = ::mkstemp(chars.data());
  if (fd < 0) {
    return fail(error, "cannot create a file in its folder");
  }
  temporary = chars.data();
  // mkstemp makes the file private; a map gets the usual permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    ::close(fd);
    return fail(error, "cannot open the temporary file");
  }
  return true;
}

namespace {

// Formats records [first, last) as map lines into text.
void formatRecords(const std::vector<double>& records, const mapLayout& layout, int precision,
                   size_t first, size_t last, std::string& text) {
  std::vector<double> columns(static_cast<size_t>(layout.columnCount));
  char number[64];
  text.clear();
  for (size_t n = first; n < last; n++) {
    layout.columns(records.data() + n * static_cast<size_t>(layout.recordWidth), columns.data());
    for (int k = 0; k < layout.columnCount; k++) {
      if (k > 0) {
        text.push_back(' ');
      }
      const int used =
          formatNumber(number, sizeof number, columns[static_cast<size_t>(k)], precision);
      text.append(number, static_cast<size_t>(used));
    }
    text.push_back('\n');
  }
}

} // namespace

bool pendingMapFile::writeRecords(const std::vector<double>& records, const mapLayout& layout,
                                  int precision, std::string& error) {
  const size_t width = static_cast<size_t>(layout.recordWidth);
  const size_t count = records.size() / width;

  // The trailer sums run over the records in order, on this thread.
  sums.assign(static_cast<size_t>(layout.trailerCount), 0.0);
  std::vector<double> columns(static_cast<size_t>(layout.columnCount));
  for (size_t n = 0; n < count; n++) {
    layout.columns(records.data() + n * width, columns.data());
    layout.accumulate(records.data() + n * width, columns.data(), sums.data());
  }

  // Formatting is most of the writing time on large maps: blocks of records are formatted by
  // several threads at once and written in their order.
  const size_t block = 16384;
  const size_t threads =
      std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), 16));
  std::vector<std::string> texts(threads);
  for (size_t start = 0; start < count; start += block * threads) {
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads && start + t * block < count; t++) {
      const size_t first = start + t * block;
      workers.emplace_back(formatRecords, std::cref(records), std::cref(layout), precision, first,
                           std::min(count, first + block), std::ref(texts[t]));
    }
    formatRecords(records, layout, precision, start, std::min(count, start + block), texts[0]);
    for (std::thread& worker : workers) {
      worker.join();
    }
    for (size_t t = 0; t <= workers.size(); t++) {
      if (std::fwrite(texts[t].data(), 1, texts[t].size(), stream) != texts[t].size()) {
        return fail(error, "write failed");
      }
    }
  }
  return true;
}

bool pendingMapFile::writeTrailer(int precision, std::string& error) {
  char number[64];
  for (double s : sums) {
    const int used = formatNumber(number, sizeof number, s, precision);
    number[used]   = '\n';
    if (std::fwrite(number, 1, static_cast<size_t>(used) + 1, stream) !=
        static_cast<size_t>(used) + 1) {
      return fail(error, "write failed");
    }
  }
  return true;
}

bool pendingMapFile::commit(std::string& error) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
    return fail(error, "write failed");
  }
  if (::fsync(::fileno(stream)) != 0 && errno != EINVAL) {
    return fail(error, "cannot sync the file");
  }
  const int closed = std::fclose(stream);
  stream           = nullptr;
  if (closed != 0) {
    return fail(error, "cannot close the file");
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail(error, "cannot replace the map file");
  }
  committed = true;
  return true;
}
