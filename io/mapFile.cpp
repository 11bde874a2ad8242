#include "io/mapFile.h"

#include "io/mapFileDetail.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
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

  // Formatting is most of the writing time on large maps: helper threads format blocks of
  // records ahead, each block into a slot of a ring, while this thread writes the blocks in
  // their order and formats a block itself when no helper has taken it yet. The ring bounds the
  // text held at once. The trailer sums run over the records in order, on one thread.
  const size_t block  = 16384;
  const size_t blocks = (count + block - 1) / block;
  // At most resolveThreads(threads) threads in all: this one, from three on one for the sums,
  // and the formatting helpers.
  const size_t allowed  = static_cast<size_t>(resolveThreads(threads));
  const bool sumApart   = allowed >= 3 && blocks > 1;
  const size_t helpers  = std::min(blocks, allowed - (sumApart ? 1 : 0)) - (blocks > 0);
  const size_t ringSize = std::max<size_t>(1, 2 * helpers);
  struct slot {
    std::string text;
    size_t holds   = SIZE_MAX; // the block formatted into the slot, SIZE_MAX while none
    bool formatted = false;
  };
  std::vector<slot> ring(ringSize);
  std::mutex lock;
  std::condition_variable changed;
  size_t claimed = 0; // blocks handed out, in order
  size_t written = 0; // blocks written
  bool stop      = false;
  // Under the lock: takes the next block for a helper once its slot is free; false at the end.
  const auto claim = [&](std::unique_lock<std::mutex>& held, size_t& b) {
    changed.wait(held, [&] { return stop || claimed >= blocks || claimed < written + ringSize; });
    if (stop || claimed >= blocks) {
      return false;
    }
    b = claimed++;
    return true;
  };
  const auto format = [&](size_t b) {
    slot& s            = ring[b % ringSize];
    const size_t first = b * block;
    const bool ok =
        formatRecords(records, layout, precision, first, std::min(count, first + block), s.text);
    const std::lock_guard<std::mutex> held(lock);
    s.holds     = b;
    s.formatted = ok;
    changed.notify_all();
  };
  const auto help = [&] {
    std::unique_lock<std::mutex> held(lock);
    size_t b = 0;
    while (claim(held, b)) {
      held.unlock();
      format(b);
      held.lock();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (size_t t = 0; t < helpers; t++) {
      workers.emplace_back(help);
    }
  } catch (const std::system_error&) {
    // No further thread to be had: this thread formats what the others do not take.
  }
  // The trailer sums need no text: they are kept by a thread of their own when there is one.
  sums.assign(static_cast<size_t>(layout.trailerCount), 0.0);
  const auto sum = [&] {
    std::vector<double> columns(static_cast<size_t>(layout.columnCount));
    for (size_t n = 0; n < count; n++) {
      layout.columns(records.data() + n * width, columns.data());
      layout.accumulate(records.data() + n * width, columns.data(), sums.data());
    }
  };
  std::thread summer;
  if (sumApart) {
    try {
      summer = std::thread(sum);
    } catch (const std::system_error&) {
      // This thread keeps them then.
    }
  }
  bool ok = true;
  for (size_t b = 0; b < blocks && ok; b++) {
    slot& s = ring[b % ringSize];
    {
      std::unique_lock<std::mutex> held(lock);
      if (claimed == b) {
        claimed++; // no helper has it: formatted here
        held.unlock();
        format(b);
        held.lock();
      }
      changed.wait(held, [&] { return s.holds == b; });
    }
    if (!s.formatted) {
      error = "out of memory while formatting the map";
      ok    = false;
    } else {
      ok = file.write(s.text.data(), s.text.size(), error);
    }
    const std::lock_guard<std::mutex> held(lock);
    s.holds = SIZE_MAX;
    written = b + 1;
    stop    = !ok;
    changed.notify_all();
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (summer.joinable()) {
    summer.join();
  } else if (ok) {
    sum();
  }
  return ok;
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
