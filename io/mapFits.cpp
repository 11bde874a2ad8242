#include "io/mapFits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/hostLimits.h"

namespace {

constexpr size_t fitsBlock = 2880;
constexpr size_t fitsCard  = 80;

const char* const obsNames[] = {"x",
                                "y",
                                "bz",
                                "vz",
                                "winding_footpoint",
                                "helicity_footpoint",
                                "winding_plasma",
                                "helicity_plasma",
                                "winding_aligned",
                                "helicity_aligned",
                                "abs_bz_winding_footpoint"};

const char* const potNames[] = {"x",
                                "y",
                                "bz",
                                "vz",
                                "winding_footpoint_nonpot",
                                "helicity_footpoint_nonpot",
                                "winding_footpoint_pot",
                                "helicity_footpoint_pot",
                                "winding_footpoint_mixed",
                                "helicity_footpoint_mixed",
                                "winding_footpoint_total",
                                "helicity_footpoint_total",
                                "winding_plasma",
                                "helicity_plasma",
                                "winding_aligned_nonpot",
                                "helicity_aligned_nonpot",
                                "winding_aligned_pot",
                                "helicity_aligned_pot",
                                "winding_aligned_mixed",
                                "helicity_aligned_mixed",
                                "winding_aligned_total",
                                "helicity_aligned_total"};

// A header being built: cards of 80 characters, closed by END and blanks to a whole block.
class fitsHeader {
public:
  void add(const std::string& key, const std::string& value, const std::string& comment) {
    char card[fitsCard + 1];
    std::snprintf(card, sizeof card, "%-8.8s= %20s / %-47.47s", key.c_str(), value.c_str(),
                  comment.c_str());
    text.append(card, fitsCard);
  }
  void addText(const std::string& key, const std::string& value, const std::string& comment) {
    // A string value: quoted, at least 8 characters inside the quotes.
    std::string quoted = "'" + value;
    quoted.append(value.size() < 8 ? 8 - value.size() : 0, ' ');
    quoted += "'";
    char card[fitsCard + 1];
    std::snprintf(card, sizeof card, "%-8.8s= %-20s / %-47.47s", key.c_str(), quoted.c_str(),
                  comment.c_str());
    text.append(card, fitsCard);
  }
  void addWhole(const std::string& key, long long value, const std::string& comment) {
    add(key, std::to_string(value), comment);
  }
  void addReal(const std::string& key, double value, const std::string& comment) {
    if (!std::isfinite(value)) {
      addText(key, std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf", comment);
      return;
    }
    // 17 significant digits read back to the same double; a FITS real needs its point or
    // exponent.
    char number[40];
    std::snprintf(number, sizeof number, "%.17G", value);
    std::string v = number;
    if (v.find_first_of(".E") == std::string::npos) {
      v += ".0";
    }
    add(key, v, comment);
  }
  void addCard(const std::string& card) { text.append(card, 0, fitsCard); }
  std::string finish() {
    text.append("END");
    text.append(fitsCard - 3, ' ');
    text.append((fitsBlock - text.size() % fitsBlock) % fitsBlock, ' ');
    return text;
  }

private:
  std::string text;
};

void storeBigEndian(double v, unsigned char* out) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (int k = 7; k >= 0; k--) {
    out[k] = static_cast<unsigned char>(bits & 0xffU);
    bits >>= 8;
  }
}

} // namespace

std::vector<std::string> mapColumnNames(const mapLayout& layout) {
  if (layout.columnCount == 10 && layout.trailerCount == 7) {
    return {std::begin(obsNames), std::end(obsNames)};
  }
  if (layout.columnCount == 22 && layout.trailerCount == 18) {
    return {std::begin(potNames), std::end(potNames)};
  }
  return {};
}

bool writeFitsMap(atomicFile& file, const std::vector<double>& records, const mapLayout& layout,
                  long long nx, long long ny, const fitsMapHeader& header, std::string& error,
                  int threads) {
  const std::vector<std::string> names = mapColumnNames(layout);
  const size_t width                   = static_cast<size_t>(layout.recordWidth);
  const size_t count                   = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  if (names.empty() || nx < 2 || ny < 2 || records.size() != count * width) {
    error = "the records do not make a " + std::to_string(nx) + " x " + std::to_string(ny) +
            " map of a known layout";
    return false;
  }
  if (!file.isOpen()) {
    error = "the file is not open";
    return false;
  }
  const size_t columnCount = static_cast<size_t>(layout.columnCount);
  try {
    // The trailer: every record in order, as the text map sums it.
    std::vector<double> sums(static_cast<size_t>(layout.trailerCount), 0.0);
    std::vector<double> columns(columnCount);
    for (size_t n = 0; n < count; n++) {
      const double* record = records.data() + n * width;
      layout.columns(record, columns.data());
      layout.accumulate(record, columns.data(), sums.data());
    }

    fitsHeader primary;
    primary.add("SIMPLE", "T", "a standard FITS file");
    primary.addWhole("BITPIX", 8, "no data in the primary HDU");
    primary.addWhole("NAXIS", 0, "the maps are in the extensions");
    primary.add("EXTEND", "T", "one image extension per map column");
    primary.addText("MAPKIND", layout.columnCount == 10 ? "obs" : "pot",
                    "obs: observed field, pot: potential reference");
    primary.addText("PROGRAM", header.program, "the program that made the map");
    primary.addText("METHOD", header.method, "sweep method");
    primary.addText("EXCLUDE", header.exclude, "sources left out besides the threshold");
    primary.addReal("THRESHLD", header.threshold, "field threshold");
    // x and y of footpoint (1, 1): i dx and j dy, the map's spacing.
    const double* second = records.data() + (static_cast<size_t>(ny) + 1) * width;
    primary.addReal("MAPDX", second[0], "footpoint spacing along x");
    primary.addReal("MAPDY", second[1], "footpoint spacing along y");
    for (const std::string& card : header.cards) {
      primary.addCard(card);
    }
    for (size_t k = 0; k < sums.size(); k++) {
      primary.addReal("TOTAL" + std::to_string(k + 1), sums[k], "sum of " + names[4 + k]);
    }
    std::string text = primary.finish();
    if (!file.write(text.data(), text.size(), error)) {
      return false;
    }

    // Each column's image in blocks of whole rows of some megabytes, filled in parallel: a
    // thread takes a run of footpoints along x and walks the block's rows, where the records
    // of one x lie next to each other.
    const int team          = std::max(1, resolveThreads(threads));
    const size_t rowBytes   = static_cast<size_t>(nx) * 8;
    const size_t blockRows  = std::max<size_t>(1, (8U << 20) / rowBytes);
    const size_t bufferRows = std::min(blockRows, static_cast<size_t>(ny));
    std::vector<unsigned char> buffer(bufferRows * rowBytes);
    const long long runs = (nx + 63) / 64;
    for (size_t c = 0; c < columnCount; c++) {
      fitsHeader image;
      image.addText("XTENSION", "IMAGE", "an image extension");
      image.addWhole("BITPIX", -64, "IEEE doubles");
      image.addWhole("NAXIS", 2, "an image");
      image.addWhole("NAXIS1", nx, "footpoints along x (i)");
      image.addWhole("NAXIS2", ny, "footpoints along y (j)");
      image.addWhole("PCOUNT", 0, "");
      image.addWhole("GCOUNT", 1, "");
      image.addText("EXTNAME", names[c], "map column " + std::to_string(c + 1));
      for (const std::string& card : header.cards) {
        image.addCard(card);
      }
      text = image.finish();
      if (!file.write(text.data(), text.size(), error)) {
        return false;
      }
      for (size_t first = 0; first < static_cast<size_t>(ny); first += blockRows) {
        const size_t rows = std::min(blockRows, static_cast<size_t>(ny) - first);
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
        for (long long run = 0; run < runs; run++) {
          double values[32];
          const size_t from = static_cast<size_t>(run) * 64;
          const size_t to   = std::min(from + 64, static_cast<size_t>(nx));
          for (size_t i = from; i < to; i++) {
            const double* record =
                records.data() + (i * static_cast<size_t>(ny) + first) * width;
            for (size_t r = 0; r < rows; r++, record += width) {
              layout.columns(record, values);
              storeBigEndian(values[c], buffer.data() + r * rowBytes + i * 8);
            }
          }
        }
        if (!file.write(reinterpret_cast<const char*>(buffer.data()), rows * rowBytes, error)) {
          return false;
        }
      }
      const size_t data    = static_cast<size_t>(ny) * rowBytes;
      const size_t padding = (fitsBlock - data % fitsBlock) % fitsBlock;
      const std::string zeros(padding, '\0');
      if (padding > 0 && !file.write(zeros.data(), zeros.size(), error)) {
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  return true;
}
