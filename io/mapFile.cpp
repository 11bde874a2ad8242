#include "io/mapFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
  // The same conversion the output streams use for doubles in their default format.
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

bool pendingMapFile::writeRecords(const std::vector<double>& records, const mapLayout& layout,
                                  int precision, std::string& error) {
  sums.assign(static_cast<size_t>(layout.trailerCount), 0.0);
  std::vector<double> columns(static_cast<size_t>(layout.columnCount));
  std::vector<char> line(static_cast<size_t>(layout.columnCount) * 32 + 2);
  const size_t count = records.size() / static_cast<size_t>(layout.recordWidth);
  for (size_t n = 0; n < count; n++) {
    const double* record = records.data() + n * static_cast<size_t>(layout.recordWidth);
    layout.columns(record, columns.data());
    layout.accumulate(record, columns.data(), sums.data());
    size_t used = 0;
    for (int k = 0; k < layout.columnCount; k++) {
      if (k > 0) {
        line[used++] = ' ';
      }
      used += static_cast<size_t>(formatNumber(line.data() + used, line.size() - used,
                                               columns[static_cast<size_t>(k)], precision));
    }
    line[used++] = '\n';
    if (std::fwrite(line.data(), 1, used, stream) != used) {
      return fail(error, "write failed");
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
