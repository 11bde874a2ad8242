// The FITS map: whole blocks, the trailer sums in the primary header as the text map forms them,
// each column an image whose pixel (i, j) is that footpoint's column, the same bytes on any
// thread count.
#include "io/mapFits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bitCompare.h"
#include "support/tempFolder.h"

namespace {

// Writes maps from generated records into a temporary folder, reads the finished file back as raw
// bytes and decodes it with small helpers that know only the FITS card and block layout. writeMap
// supplies the bytes, and headerEnd turns the offset of a header into the offset of what follows
// it, where pixelAt or the next cardValue search starts. The main test walks from the primary
// header through one extension per column, so one wrong block size misplaces every later check.
// Two shorter tests cover a NaN total and a record count that does not fill the grid.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value text of key in the header starting at offset (a string without its quotes and
// trailing blanks), or "" when the header lacks it.
std::string cardValue(const std::string& file, size_t offset, const std::string& key) {
  // The offset must be the start of a header, since the scan moves in whole 80-byte cards. It
  // stops at END, so a key found only in a later extension is not reported for this one.
  for (size_t at = offset; at + 80 <= file.size(); at += 80) {
    const std::string card = file.substr(at, 80);
    if (card.compare(0, 3, "END") == 0 && card[3] == ' ') {
      break;
    }
    std::string k = card.substr(0, 8);
    // For a blank keyword find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole key
    // is erased.
    k.erase(k.find_last_not_of(' ') + 1);
    if (k == key) {
      // A card without a comment has no " / ": the length is then npos - 10, still past the end,
      // and substr takes the rest of the card.
      std::string v = card.substr(10, card.find(" / ") - 10);
      v.erase(0, v.find_first_not_of(' '));
      v.erase(v.find_last_not_of(' ') + 1);
      if (v.size() >= 2 && v.front() == '\'') {
        v = v.substr(1, v.size() - 2);
        v.erase(v.find_last_not_of(' ') + 1);
      }
      return v;
    }
  }
  return "";
}

size_t headerEnd(const std::string& file, size_t offset) {
  for (size_t at = offset; at + 80 <= file.size(); at += 80) {
    if (file.compare(at, 4, "END ") == 0) {
      // Rounds up to a whole block: an END card at 800 gives 2880, and one at 2800, which ends
      // exactly at 2880, also gives 2880.
      return (at + 80 + 2879) / 2880 * 2880;
    }
  }
  return file.size();
}

double pixelAt(const std::string& file, size_t data, size_t index) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; k++) {
    // FITS stores the most significant byte first. Without the unsigned cast, a byte of 0x80 or
    // more could be sign-extended and overwrite the bits already gathered.
    bits =
        (bits << 8) | static_cast<unsigned char>(file[data + index * 8 + static_cast<size_t>(k)]);
  }
  double v = 0.0;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string writeMap(const tempFolder& folder, const std::string& name,
                     const std::vector<double>& records, const mapLayout& layout, int nx, int ny,
                     int threads) {
  atomicFile file;
  std::string error;
  const std::string path = folder.file(name);
  EXPECT_TRUE(file.open(path, error)) << error;
  fitsMapHeader header;
  header.program = "twistMap";
  header.method  = "exact";
  header.exclude = "rowcol";
  // The text is 20 characters, so 60 blanks make exactly one card.
  header.cards   = {std::string("CTYPE1  = 'CRLN-CEA'") + std::string(60, ' ')};
  EXPECT_TRUE(writeFitsMap(file, records, layout, nx, ny, header, error, threads)) << error;
  EXPECT_TRUE(file.commit(error)) << error;
  return readAll(path);
}

class mapFits : public ::testing::TestWithParam<bool> {};

TEST_P(mapFits, holdsEveryColumnAsAnImageAndTheTrailerInThePrimaryHeader) {
  const bool potential   = GetParam();
  const mapLayout layout = potential ? potMapLayout() : obsMapLayout();
  const int nx           = 7;
  const int ny           = 5;
  const size_t width     = static_cast<size_t>(layout.recordWidth);
  const size_t count     = static_cast<size_t>(nx * ny);
  std::vector<double> records(count * width);
  uint64_t state = 12345;
  for (size_t n = 0; n < count; n++) {
    // Records run with j fastest: with ny = 5, record 7 is footpoint (1, 2).
    const size_t i = n / ny, j = n % ny;
    double* r = records.data() + n * width;
    r[0]      = static_cast<double>(i) * 0.75;
    r[1]      = static_cast<double>(j) * 0.5;
    for (size_t k = 2; k < width; k++) {
      // Unsigned overflow wraps, so the sequence repeats on every run. The shift leaves 53 bits,
      // which a double holds exactly before the scaling.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      r[k]  = static_cast<double>(static_cast<int64_t>(state >> 11)) * 1e-13;
    }
  }
  records[3 * width + 5] = -0.0;
  records[4 * width + 6] = 0.0;
  tempFolder folder;
  const std::string file = writeMap(folder, "map.fits", records, layout, nx, ny, 1);
  EXPECT_EQ(writeMap(folder, "again.fits", records, layout, nx, ny, 4), file);
  ASSERT_EQ(file.size() % 2880, 0U);

  // The trailer, summed as the text map sums it.
  std::vector<double> sums(static_cast<size_t>(layout.trailerCount), 0.0);
  std::vector<double> columns(static_cast<size_t>(layout.columnCount));
  // Floating-point sums depend on their order, so the records are added in sequence for a
  // comparison to the bit.
  for (size_t n = 0; n < count; n++) {
    layout.columns(records.data() + n * width, columns.data());
    layout.accumulate(records.data() + n * width, columns.data(), sums.data());
  }
  EXPECT_EQ(cardValue(file, 0, "MAPKIND"), potential ? "pot" : "obs");
  EXPECT_EQ(std::strtod(cardValue(file, 0, "MAPDX").c_str(), nullptr), 0.75);
  EXPECT_EQ(std::strtod(cardValue(file, 0, "MAPDY").c_str(), nullptr), 0.5);
  for (size_t k = 0; k < sums.size(); k++) {
    const std::string total = cardValue(file, 0, "TOTAL" + std::to_string(k + 1));
    EXPECT_TRUE(sameBits(std::strtod(total.c_str(), nullptr), sums[k])) << "TOTAL" << k + 1;
  }
  EXPECT_EQ(cardValue(file, 0, "TOTAL" + std::to_string(sums.size() + 1)), "");

  const std::vector<std::string> names = mapColumnNames(layout);
  size_t offset                        = headerEnd(file, 0);
  for (int c = 0; c < layout.columnCount; c++) {
    // headerEnd returns the file size when it finds no END card, so a broken header stops the walk
    // here.
    ASSERT_LT(offset, file.size());
    EXPECT_EQ(cardValue(file, offset, "EXTNAME"), names[static_cast<size_t>(c)]);
    EXPECT_EQ(cardValue(file, offset, "NAXIS1"), std::to_string(nx));
    EXPECT_EQ(cardValue(file, offset, "NAXIS2"), std::to_string(ny));
    EXPECT_EQ(cardValue(file, offset, "CTYPE1"), "CRLN-CEA");
    const size_t data = headerEnd(file, offset);
    for (size_t n = 0; n < count; n++) {
      layout.columns(records.data() + n * width, columns.data());
      const size_t i = n / ny, j = n % ny;
      // Images run with i fastest, unlike the records: record 7, footpoint (1, 2), is pixel 2 * 7
      // + 1 = 15.
      EXPECT_TRUE(sameBits(pixelAt(file, data, j * nx + i), columns[static_cast<size_t>(c)]))
          << names[static_cast<size_t>(c)] << " at (" << i << ", " << j << ")";
    }
    // The 35 pixels take 280 bytes, padded to one block of 2880.
    offset = data + (count * 8 + 2879) / 2880 * 2880;
  }
  EXPECT_EQ(offset, file.size());
}

INSTANTIATE_TEST_SUITE_P(layouts, mapFits, ::testing::Values(false, true));

TEST(mapFitsFile, writesANonFiniteTotalAsText) {
  const mapLayout layout = obsMapLayout();
  std::vector<double> records(4 * 10, 1.0);
  records[5] = std::numeric_limits<double>::quiet_NaN();
  tempFolder folder;
  const std::string file = writeMap(folder, "map.fits", records, layout, 2, 2, 1);
  EXPECT_EQ(cardValue(file, 0, "TOTAL2"), "nan");
  EXPECT_EQ(cardValue(file, 0, "TOTAL1"), "-4.0");
}

TEST(mapFitsFile, refusesRecordsThatDoNotMakeTheGrid) {
  atomicFile file;
  std::string error;
  tempFolder folder;
  ASSERT_TRUE(file.open(folder.file("map.fits"), error));
  // Fifty values are five records of ten, while a 2 x 3 grid needs six.
  EXPECT_FALSE(writeFitsMap(file, std::vector<double>(50, 1.0), obsMapLayout(), 2, 3, {}, error));
  EXPECT_NE(error.find("2 x 3"), std::string::npos) << error;
}

} // namespace
