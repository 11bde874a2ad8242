#include "io/mapFile.h"

#include "io/mapFileDetail.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "host/hostLimits.h"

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
  // snprintf counts what it would have written: never more than the buffer is returned.
  const int length = std::snprintf(buffer, size, "%.*g", precision, v);
  return std::max(0, std::min(length, static_cast<int>(size) - 1));
}

namespace {

bool checkPrecision(int precision, std::string& error) {
  if (precision < minMapPrecision || precision > maxMapPrecision) {
    error = "the precision must be from " + std::to_string(minMapPrecision) + " to " +
            std::to_string(maxMapPrecision) + " digits, not " + std::to_string(precision);
    return false;
  }
  return true;
}

// Formats records [first, last) as map lines into text; false when memory ran out.
bool formatRecords(const std::vector<double>& records, const mapLayout& layout, int precision,
                   size_t first, size_t last, std::string& text) {
  try {
    std::vector<double> columns(static_cast<size_t>(layout.columnCount));
    // Wide enough for any double at maxMapPrecision digits ("-1.2345678901234567e-308").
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
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

} // namespace

bool pendingMapFile::open(const std::string& target, std::string& error) {
  sums.clear();
  return file.open(target, error);
}

bool pendingMapFile::writeRecords(const std::vector<double>& records, const mapLayout& layout,
                                  int precision, std::string& error, int threads) {
  if (!checkPrecision(precision, error)) {
    return false;
  }
  if (!file.isOpen()) {
    error = "the file is not open";
    return false;
  }
  const size_t width = static_cast<size_t>(layout.recordWidth);
  if (layout.recordWidth <= 0 || layout.columnCount <= 0 || records.size() % width != 0) {
    error = "the records are not a whole number of " + std::to_string(layout.recordWidth) +
            "-value records";
    return false;
  }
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
  const size_t block   = 16384;
  const size_t helpers = static_cast<size_t>(resolveThreads(threads));
  std::vector<std::string> texts(helpers);
  std::vector<unsigned char> formatted(helpers);
  for (size_t start = 0; start < count; start += block * helpers) {
    const size_t blocks = std::min(helpers, (count - start + block - 1) / block);
    std::vector<std::thread> workers;
    size_t t = 1;
    try {
      for (; t < blocks; t++) {
        const size_t first = start + t * block;
        workers.emplace_back([&, t, first] {
          formatted[t] = formatRecords(records, layout, precision, first,
                                       std::min(count, first + block), texts[t])
                             ? 1
                             : 0;
        });
      }
    } catch (const std::system_error&) {
      // No thread to be had: the remaining blocks are formatted here.
    }
    formatted[0] =
        formatRecords(records, layout, precision, start, std::min(count, start + block), texts[0])
            ? 1
            : 0;
    for (size_t k = t; k < blocks; k++) {
      const size_t first = start + k * block;
      formatted[k] =
          formatRecords(records, layout, precision, first, std::min(count, first + block), texts[k])
              ? 1
              : 0;
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    for (size_t k = 0; k < blocks; k++) {
      if (formatted[k] == 0) {
        error = "out of memory while formatting the map";
        return false;
      }
      if (!file.write(texts[k].data(), texts[k].size(), error)) {
        return false;
      }
    }
  }
  return true;
}

bool pendingMapFile::writeTrailer(int precision, std::string& error) {
  if (!checkPrecision(precision, error)) {
    return false;
  }
  std::string text;
  char number[64];
  for (double s : sums) {
    const int used = formatNumber(number, sizeof number, s, precision);
    text.append(number, static_cast<size_t>(used));
    text.push_back('\n');
  }
  return file.write(text.data(), text.size(), error);
}

bool pendingMapFile::commit(std::string& error) { return file.commit(error); }
