// Component tables stored as FITS or .npy images: recognised by content, each pixel to its cell
// with the stored bits, and refused with a reason when they cannot be read as the grid.
#include "io/componentTable.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bitCompare.h"
#include "support/tempFolder.h"

namespace {

// The extents differ, so a table with swapped axes has the wrong size. The grid's 15 pixels are
// numbered m = j * nx + i.
constexpr int nx = 5;
constexpr int ny = 3;

// Pixel m of the grid (x fastest), with awkward values among them.
double pixel(int m) {
  // These bring out lost bits: -0.0 equals +0.0 under ==, 5e-324 is the smallest subnormal and the
  // third is the largest finite double. From m = 5 the values are plain and distinct, 0.5 up to
  // 14.0 for m = 14.
  const double awkward[] = {-0.0, 5e-324, 1.7976931348623157e308, -1.25, 0.1};
  return m < 5 ? awkward[m] : m * 1.5 - 7.0;
}

// Lays out one 80-byte FITS card: key padded to 8 characters, "= ", value right-aligned to column
// 30. The buffer holds 80 characters and the terminator, so longer text is cut.
std::string card(const std::string& key, const std::string& value) {
  char text[81];
  std::snprintf(text, sizeof text, "%-8s= %20s", key.c_str(), value.c_str());
  std::string c(text);
  c.resize(80, ' ');
  return c;
}

std::string header(const std::vector<std::string>& cards) {
  std::string h;
  for (const std::string& c : cards) {
    h += c;
  }
  std::string end = "END";
  end.resize(80, ' ');
  h += end;
  // Rounds up to whole 2880-byte blocks, since FITS data starts on a block. Five cards and END
  // make 480 bytes and become 2880; a header of exactly 2880 bytes stays as it is.
  h.resize((h.size() + 2879) / 2880 * 2880, ' ');
  return h;
}

// Goes from the highest wanted byte down, so 0x1234 in 2 bytes gives 0x12, 0x34. Bits above the
// wanted bytes are dropped.
std::string bigEndian(uint64_t bits, int bytes) {
  std::string out;
  for (int k = bytes - 1; k >= 0; k--) {
    out.push_back(static_cast<char>((bits >> (8 * k)) & 0xffU));
  }
  return out;
}

std::string littleEndian(uint64_t bits, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; k++) {
    out.push_back(static_cast<char>((bits >> (8 * k)) & 0xffU));
  }
  return out;
}

uint64_t bitsOf(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, 8);
  return b;
}

// The 32 float bits land in the low half, so the caller asks bigEndian for 4 bytes.
uint64_t bitsOf(float v) {
  uint32_t b = 0;
  std::memcpy(&b, &v, 4);
  return b;
}

// Pixels as stored: f(m) gives the stored bits of pixel m, in (j, i) order with i fastest.
std::string pixels(int width, int height, const std::function<std::string(int)>& f) {
  // Only the product of width and height counts here; f alone decides which cell the m-th stored
  // pixel belongs to.
  std::string data;
  for (int m = 0; m < width * height; m++) {
    data += f(m);
  }
  return data;
}

// Data is filled up with zero bytes where headers take blanks: 15 doubles, 120 bytes, grow to
// 2880.
std::string fitsPadded(std::string data) {
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  return data;
}

std::string doubleImageHeader(int width, int height) {
  return header({card("SIMPLE", "T"), card("BITPIX", "-64"), card("NAXIS", "2"),
                 card("NAXIS1", std::to_string(width)), card("NAXIS2", std::to_string(height))});
}

std::string npy(const std::string& dict, const std::string& data) {
  std::string h = dict;
  // Ten bytes of magic, version and length precede the dictionary and a line feed ends it; the
  // whole must be a multiple of 64. A 60-character dictionary gets 57 blanks: 10 + 117 + 1 = 128.
  while ((10 + h.size() + 1) % 64 != 0) {
    h += ' ';
  }
  h += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  // Added as a char, because a string literal would end at its zero byte and append nothing.
  out += '\x00';
  out += littleEndian(h.size(), 2);
  return out + h + data;
}

// One image file and the values it must give. The name becomes part of a test name, so it keeps to
// letters and digits.
struct imageCase {
  const char* name;
  std::string file;
  std::function<double(int)> expected; // cell m = (m mod nx, m div nx)
};

std::vector<imageCase> imageCases() {
  const auto asStored = [](int m) { return pixel(m); };
  const auto doubles  = [](int m) { return bigEndian(bitsOf(pixel(m)), 8); };
  std::vector<imageCase> cases;
  cases.push_back({"fitsPrimaryDoubles",
                   doubleImageHeader(nx, ny) + fitsPadded(pixels(nx, ny, doubles)), asStored});
  // An empty primary HDU and a table extension with its data, then the image as a float
  // extension.
  const std::string primary =
      header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0")}) +
      header({card("XTENSION", "'BINTABLE'"), card("BITPIX", "8"), card("NAXIS", "2"),
              card("NAXIS1", "7"), card("NAXIS2", "500"), card("PCOUNT", "10"),
              card("GCOUNT", "1")}) +
      fitsPadded(std::string(3510, 'x'));
  // The table before this header holds 7 * 500 + 10 = 3510 bytes, padded to 5760, which must be
  // stepped over to get here. A third axis of length 1 still counts as a 2D image, unlike the cube
  // refused further down.
  const std::string extension =
      header({card("XTENSION", "'IMAGE   '"), card("BITPIX", "-32"), card("NAXIS", "3"),
              card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny)),
              card("NAXIS3", "1"), card("PCOUNT", "0"), card("GCOUNT", "1")}) +
      fitsPadded(
          pixels(nx, ny, [](int m) { return bigEndian(bitsOf(static_cast<float>(m) - 2.5F), 4); }));
  cases.push_back({"fitsFloatExtension", primary + extension,
                   [](int m) { return static_cast<double>(static_cast<float>(m) - 2.5F); }});
  // Scaled 16-bit integers, one of them the BLANK value.
  cases.push_back(
      {"fitsScaledIntegersWithBlank",
       header({card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"),
               card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny)),
               card("BSCALE", "0.5"), card("BZERO", "100.0"), card("BLANK", "-32768")}) +
           fitsPadded(pixels(nx, ny,
                             [](int m) {
                               // Stored values run from -7 to 7, so the sign matters; pixel 4
                               // takes the BLANK value instead.
                               const int16_t v = m == 4 ? -32768 : static_cast<int16_t>(m - 7);
                               return bigEndian(static_cast<uint16_t>(v), 2);
                             })),
       [](int m) {
         // Value = BZERO + BSCALE * stored: pixel 0 holds -7 and gives 96.5, pixel 14 holds 7 and
         // gives 103.5. BLANK becomes NaN and is not scaled.
         return m == 4 ? std::numeric_limits<double>::quiet_NaN() : 100.0 + 0.5 * (m - 7);
       }});
  // Bytes 250 to 255 show that 8-bit pixels are unsigned; read as signed, 250 would come out as
  // -6.
  cases.push_back(
      {"fitsUnsignedBytes",
       header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "2"),
               card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny))}) +
           fitsPadded(pixels(nx, ny,
                             [](int m) { return std::string(1, static_cast<char>(250 + m % 6)); })),
       [](int m) { return static_cast<double>(250 + m % 6); }});
  // The shape lists the slow axis first, "(3, 5)", the reverse of the NAXIS1, NAXIS2 order.
  const std::string shape = "(" + std::to_string(ny) + ", " + std::to_string(nx) + ")";
  cases.push_back({"npyLittleEndianDoubles",
                   npy("{'descr': '<f8', 'fortran_order': False, 'shape': " + shape + ", }",
                       pixels(nx, ny, [](int m) { return littleEndian(bitsOf(pixel(m)), 8); })),
                   asStored});
  cases.push_back({"npyBigEndianDoubles",
                   npy("{'descr': '>f8', 'fortran_order': False, 'shape': " + shape + ", }",
                       pixels(nx, ny, doubles)),
                   asStored});
  // Column-major: the stored order walks j fastest.
  cases.push_back({"npyFortranOrder",
                   npy("{'descr': '<f8', 'fortran_order': True, 'shape': " + shape + ", }",
                       pixels(ny, nx,
                              [](int s) {
                                // Stored pixel s = 4 lies at i = 1, j = 1, which is pixel 6 of the
                                // grid.
                                const int i = s / ny, j = s % ny;
                                return littleEndian(bitsOf(pixel(j * nx + i)), 8);
                              })),
                   asStored});
  // A flat array of nx * ny values is accepted as well, taken with x fastest. The negative values
  // check that the 4 bytes are read as signed.
  cases.push_back(
      {"npyIntegersInOneAxis",
       npy("{'descr': '<i4', 'fortran_order': False, 'shape': (" + std::to_string(nx * ny) +
               ",), }",
           pixels(nx, ny, [](int m) { return littleEndian(static_cast<uint32_t>(-m), 4); })),
       [](int m) { return static_cast<double>(-m); }});
  return cases;
}

class imageTable : public ::testing::TestWithParam<imageCase> {};

TEST_P(imageTable, givesEachPixelItsCellWithTheStoredBits) {
  const imageCase& c = GetParam();
  tempFolder folder;
  // Named as a text table: the content decides.
  const std::string path = folder.write("vx.txt", c.file);
  // One thread and several must give the same table.
  for (int threads : {1, 3}) {
    std::ostringstream console, warnings;
    const componentTable table =
        readComponentTable(path, "vx", nx, ny, console, warnings, {}, threads);
    ASSERT_EQ(table.size(), static_cast<size_t>(nx));
    for (int m = 0; m < nx * ny; m++) {
      const double got = table[static_cast<size_t>(m % nx)][static_cast<size_t>(m / nx)];
      // Bits are compared because == would take +0 for -0 and would fail on the NaN of the BLANK
      // pixel.
      EXPECT_TRUE(sameBits(got, c.expected(m)))
          << "cell " << m << ": " << got << " against " << c.expected(m);
    }
    // An image that fits the grid is read without any message.
    EXPECT_EQ(console.str() + warnings.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(componentTable, imageTable, ::testing::ValuesIn(imageCases()),
                         [](const ::testing::TestParamInfo<imageCase>& about) {
                           return std::string(about.param.name);
                         });

TEST(componentTable, refusesImagesItCannotReadAsTheGrid) {
  const auto doubles = [](int m) { return bigEndian(bitsOf(pixel(m)), 8); };
  // Each reason is a part of the expected message, not all of it. Both wrong shapes hold the right
  // 15 pixels, so nothing but the declared shape gives them away; the .npy shape (5, 3) means 5
  // rows of 3 and is reported as 3 x 5.
  struct {
    const char* name;
    std::string file;
    const char* reason;
  } cases[] = {
      {"wrongShape", doubleImageHeader(ny, nx) + fitsPadded(pixels(nx, ny, doubles)),
       "a FITS image of 3 x 5 pixels, the grid is 5 x 3"},
      {"truncated", doubleImageHeader(nx, ny) + pixels(nx, ny - 1, doubles),
       "the file ends inside its image"},
      {"noEnd", card("SIMPLE", "T") + card("BITPIX", "-64"), "a FITS header without END"},
      {"compressed",
       header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0")}) +
           header({card("XTENSION", "'BINTABLE'"), card("BITPIX", "8"), card("NAXIS", "2"),
                   card("NAXIS1", "8"), card("NAXIS2", "1"), card("ZIMAGE", "T")}) +
           fitsPadded(std::string(8, '\0')),
       "tile-compressed"},
      {"cube",
       header({card("SIMPLE", "T"), card("BITPIX", "-64"), card("NAXIS", "3"),
               card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny)),
               card("NAXIS3", "2")}) +
           fitsPadded(pixels(nx, 2 * ny, doubles)),
       "not a 2D image"},
      {"complexNpy", npy("{'descr': '<c16', 'fortran_order': False, 'shape': (3, 5), }", ""),
       "not of numbers"},
      {"npyWrongShape",
       npy("{'descr': '<f8', 'fortran_order': False, 'shape': (5, 3), }", pixels(nx, ny, doubles)),
       "a .npy image of 3 x 5 pixels"},
  };
  for (const auto& c : cases) {
    tempFolder folder;
    // The .npy cases carry this .fits name too, so their reasons also depend on recognition by
    // content.
    const std::string path = folder.write("bz.fits", c.file);
    std::ostringstream console, warnings;
    try {
      readComponentTable(path, "bz", nx, ny, console, warnings);
      // Reached only if the call returns. An exception of another type is not caught here and
      // fails the test through the framework.
      ADD_FAILURE() << c.name << ": read without a refusal";
    } catch (const std::invalid_argument& refused) {
      const std::string what = refused.what();
      // The message has to name the table and its path, so a user with several tables knows which
      // one was refused.
      EXPECT_NE(what.find("table bz (" + path + "): "), std::string::npos)
          << c.name << ": " << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
    }
  }
}

TEST(componentTable, aTextTableNamedLikeAnImageIsText) {
  tempFolder folder;
  const std::string path = folder.write("vx.fits", "1\n2\n3\n4\n5\n6\n");
  std::ostringstream console, warnings;
  const componentTable table = readComponentTable(path, "vx", 3, 2, console, warnings);
  // The last of six lines, m = 5, lies at i = 2, j = 1.
  EXPECT_EQ(table[2][1], 6.0);
  EXPECT_EQ(warnings.str(), "");
}

// CRVAL1 stands in both headers and the image's 2.0 wins; DSUN_OBS stands in the primary alone and
// is kept. OBJECT and the cards describing the layout are left out.
TEST(componentTable, wcsCardsComeFromTheImageHeaderOverThePrimary) {
  tempFolder folder;
  const std::string primary = header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0"),
                                      card("CRVAL1", "1.0"), card("DSUN_OBS", "1.5E11")});
  const std::string extension =
      header({card("XTENSION", "'IMAGE   '"), card("BITPIX", "-64"), card("NAXIS", "2"),
              card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny)),
              card("CRVAL1", "2.0"), card("CTYPE1", "'CRLN-CEA'"), card("OBJECT", "'x'")}) +
      fitsPadded(pixels(nx, ny, [](int m) { return bigEndian(bitsOf(pixel(m)), 8); }));
  const std::vector<std::string> cards =
      readTableWcsCards(folder.write("bz.fits", primary + extension));
  // Stops the test on a wrong count, since the indexing below would run past the end. The card
  // from the primary comes first, then those of the extension in their order.
  ASSERT_EQ(cards.size(), 3U);
  EXPECT_EQ(cards[0], card("DSUN_OBS", "1.5E11"));
  EXPECT_EQ(cards[1], card("CRVAL1", "2.0"));
  EXPECT_EQ(cards[2], card("CTYPE1", "'CRLN-CEA'"));
  // A text table has no header and gives an empty list, not an error.
  EXPECT_TRUE(readTableWcsCards(folder.write("bz.txt", "1\n")).empty());
}

} // namespace
