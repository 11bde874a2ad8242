#include "io/mapFits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

/// Columns a layout may have.
constexpr size_t maxColumns = 32;

/// The bits of v in the file's byte order (big-endian), as this machine stores a uint64_t.
uint64_t bigEndianBits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  bits = __builtin_bswap64(bits);
#endif
  return bits;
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
  if (names.empty() || static_cast<size_t>(layout.columnCount) > maxColumns || nx < 2 || ny < 2 ||
      records.size() != count * width) {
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
    // The images in memory, in file order and byte order, a group of columns at a time: at
    // most as many columns as a record has entries, so that they never take more memory than
    // the records themselves. The first pass also forms the trailer, on one thread and in
    // record order as the text map sums it, while the others fill the images.
    const size_t group = std::min(columnCount, width);
    std::unique_ptr<uint64_t[]> images(new uint64_t[group * count]); // every entry set below
    std::vector<double> sums(static_cast<size_t>(layout.trailerCount), 0.0);
    // Read by the num_threads clause, which the static analyser does not see.
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
    const int team        = std::max(1, resolveThreads(threads));
    const size_t xRun     = 64;
    const long long runs  = static_cast<long long>((static_cast<size_t>(nx) + xRun - 1) / xRun);
    const size_t columnsY = static_cast<size_t>(ny);
    for (size_t firstColumn = 0; firstColumn < columnCount; firstColumn += group) {
      const size_t columnsHere = std::min(group, columnCount - firstColumn);
      const bool withSums      = firstColumn == 0;
#pragma omp parallel num_threads(team)
      {
        if (withSums) {
#pragma omp single nowait
          {
            double columns[maxColumns];
            for (size_t n = 0; n < count; n++) {
              const double* record = records.data() + n * width;
              layout.columns(record, columns);
              layout.accumulate(record, columns, sums.data());
            }
          }
        }
        // A run of footpoints along x, in blocks of rows: the records of one x lie next to
        // each other, and each image row of the block gets the run's pixels side by side.
#pragma omp for schedule(dynamic, 1) nowait
        for (long long run = 0; run < runs; run++) {
          double columns[maxColumns];
          const size_t from = static_cast<size_t>(run) * xRun;
          const size_t to   = std::min(from + xRun, static_cast<size_t>(nx));
          for (size_t j0 = 0; j0 < columnsY; j0 += xRun) {
            const size_t j1 = std::min(j0 + xRun, columnsY);
            for (size_t i = from; i < to; i++) {
              const double* record = records.data() + (i * columnsY + j0) * width;
              for (size_t j = j0; j < j1; j++, record += width) {
                layout.columns(record, columns);
                uint64_t* pixel = images.get() + j * static_cast<size_t>(nx) + i;
                for (size_t c = 0; c < columnsHere; c++) {
                  pixel[c * count] = bigEndianBits(columns[firstColumn + c]);
                }
              }
            }
          }
        }
      }

      if (withSums) {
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
        const double* second = records.data() + (columnsY + 1) * width;
        primary.addReal("MAPDX", second[0], "footpoint spacing along x");
        primary.addReal("MAPDY", second[1], "footpoint spacing along y");
        for (const std::string& card : header.cards) {
          primary.addCard(card);
        }
        for (size_t k = 0; k < sums.size(); k++) {
          primary.addReal("TOTAL" + std::to_string(k + 1), sums[k], "sum of " + names[4 + k]);
        }
        const std::string text = primary.finish();
        if (!file.write(text.data(), text.size(), error)) {
          return false;
        }
      }
      for (size_t c = 0; c < columnsHere; c++) {
        fitsHeader image;
        image.addText("XTENSION", "IMAGE", "an image extension");
        image.addWhole("BITPIX", -64, "IEEE doubles");
        image.addWhole("NAXIS", 2, "an image");
        image.addWhole("NAXIS1", nx, "footpoints along x (i)");
        image.addWhole("NAXIS2", ny, "footpoints along y (j)");
        image.addWhole("PCOUNT", 0, "");
        image.addWhole("GCOUNT", 1, "");
        image.addText("EXTNAME", names[firstColumn + c],
                      "map column " + std::to_string(firstColumn + c + 1));
        for (const std::string& card : header.cards) {
          image.addCard(card);
        }
        const std::string text = image.finish();
        const size_t data      = count * 8;
        const std::string padding((fitsBlock - data % fitsBlock) % fitsBlock, '\0');
        if (!file.write(text.data(), text.size(), error) ||
            !file.write(reinterpret_cast<const char*>(images.get() + c * count), data, error) ||
            !file.write(padding.data(), padding.size(), error)) {
          return false;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  return true;
}
