// Component tables stored as images: a FITS file (the primary image or the first image
// extension, uncompressed) or a numpy .npy file. Recognised by the first bytes, never by name.
// The image is nx pixels wide (NAXIS1, the .npy shape's last axis) and ny tall, pixel (i, j)
// at j * nx + i: the order of a text table's lines, so cell (i, j) gets pixel (i, j).
#include "io/componentTableBinary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// FITS headers and data both fill whole 2880-byte blocks. One block holds 36 cards of 80 bytes, so
// a card never straddles two blocks and the header can be parsed a block at a time.
constexpr long long fitsBlock  = 2880;
constexpr size_t fitsCard      = 80;
constexpr int mostFitsHeaders  = 64;
constexpr long long mostHeader = 1 << 20; // bytes of one header, past which the file is refused

// Reads exactly size bytes at offset; false at the end of the file or on an error.
bool readAt(int fd, char* data, size_t size, long long offset) {
  // pread may return fewer bytes than asked, so the loop moves on by what arrived. A call
  // interrupted by a signal is repeated; a return of 0 is the end of the file and leaves errno
  // untouched, which readBinaryTable relies on.
  while (size > 0) {
    const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    data += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// One header card: its keyword (blank-trimmed) and its value text (before any '/' comment,
// quotes removed from a string).
struct fitsCardText {
  std::string keyword;
  std::string value;
};

// Reads 80 bytes from card, which needs no terminating NUL.
fitsCardText splitCard(const char* card) {
  fitsCardText c;
  c.keyword.assign(card, 8);
  // For an all-blank keyword find_last_not_of gives npos, npos + 1 wraps to 0, and the whole
  // keyword is erased. The value trims below work the same way.
  c.keyword.erase(c.keyword.find_last_not_of(' ') + 1);
  // Without "= " in columns 9 and 10 the card holds no value (END, COMMENT, HISTORY), and value
  // stays empty.
  if (card[8] != '=' || card[9] != ' ') {
    return c;
  }
  std::string rest(card + 10, fitsCard - 10);
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string::npos) {
    return c;
  }
  // A quoted string is cut at its closing quote before any search for '/', so a slash inside the
  // quotes stays in the value. Trailing blanks go, so 'IMAGE   ' compares equal to IMAGE.
  if (rest[start] == '\'') {
    const size_t end = rest.find('\'', start + 1);
    c.value          = rest.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    c.value.erase(c.value.find_last_not_of(' ') + 1);
    return c;
  }
  const size_t end = rest.find('/', start);
  c.value          = rest.substr(start, end == std::string::npos ? end : end - start);
  c.value.erase(c.value.find_last_not_of(' ') + 1);
  return c;
}

bool parseWhole(const std::string& text, long long& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno     = 0;
  value     = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be a number in range: "12.5" stops at the point and is rejected, and an
  // overflow sets errno, which is why errno is cleared first.
  return errno == 0 && *end == '\0';
}

bool parseReal(std::string text, double& value) {
  std::replace(text.begin(), text.end(), 'D', 'E'); // FITS allows a D exponent
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  value     = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// The WCS and observer keywords copied from an input image into the map (those the Python
// package's FITS maps carry).
bool isWcsKeyword(const std::string& key) {
  static const char* const keys[] = {
      "WCSNAME",  "CTYPE1",   "CTYPE2",   "CUNIT1",   "CUNIT2",   "CRPIX1",   "CRPIX2",
      "CRVAL1",   "CRVAL2",   "CDELT1",   "CDELT2",   "CROTA2",   "PC1_1",    "PC1_2",
      "PC2_1",    "PC2_2",    "LONPOLE",  "LATPOLE",  "DATE-OBS", "T_OBS",    "T_REC",
      "DSUN_OBS", "DSUN_REF", "RSUN_REF", "RSUN_OBS", "CRLN_OBS", "CRLT_OBS", "HGLN_OBS",
      "HGLT_OBS", "CAR_ROT",  "TELESCOP", "INSTRUME", "WAVELNTH", "HARPNUM",  "NOAA_AR"};
  return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// The first image of a FITS file: walks the headers until a primary image or an IMAGE extension
// of at least one pixel. Sets image; cards gets the image header's WCS cards (after those of the
// primary header when the image is an extension).
void findFitsImage(int fd, long long fileSize, binaryImage& image,
                   std::vector<std::string>* cards) {
  // offset is the start of the current header and at the next block to read. Both advance in whole
  // blocks, since the next header can be found only from the data size the current one declares.
  long long offset = 0;
  std::vector<std::string> primaryCards;
  for (int hdu = 0; hdu < mostFitsHeaders; hdu++) {
    // Values for absent cards: BITPIX 0 and NAXIS -1 are both invalid, so a header lacking either
    // is refused below, while PCOUNT 0 and GCOUNT 1 leave the data size as the pixels alone.
    long long bitpix = 0, naxis = -1, pcount = 0, gcount = 1, blank = 0;
    long long axes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double bscale = 1.0, bzero = 0.0;
    bool hasBlank = false, compressed = false, ended = false;
    std::string extension;
    std::vector<std::string> wcs;
    long long at = offset;
    char block[fitsBlock];
    while (!ended) {
      // Also ends the walk over a file with no further header: past the first header, a failed
      // read means that no image was found.
      if (at - offset >= mostHeader || !readAt(fd, block, sizeof block, at)) {
        refuse(hdu == 0 ? "a FITS header without END" : "no image in the FITS file");
      }
      at += fitsBlock;
      for (size_t k = 0; k + fitsCard <= sizeof block && !ended; k += fitsCard) {
        const char* card       = block + k;
        const fitsCardText c   = splitCard(card);
        const std::string& key = c.keyword;
        long long whole        = 0;
        // END stops both loops. at has already moved past this block, so the unused cards after
        // END are skipped and the data starts at the next block.
        ended                  = key == "END";
        const bool first       = at - fitsBlock == offset && k == 0;
        if (first && hdu == 0 && (key != "SIMPLE" || c.value != "T")) {
          refuse("not a standard FITS file (SIMPLE = T missing)");
        }
        if (key == "XTENSION") {
          extension = c.value;
        } else if (key == "BITPIX" && parseWhole(c.value, whole)) {
          bitpix = whole;
        } else if (key == "NAXIS" && parseWhole(c.value, whole)) {
          naxis = whole;
        } else if (key.size() == 6 && key.compare(0, 5, "NAXIS") == 0 && key[5] >= '1' &&
                   key[5] <= '9' && parseWhole(c.value, whole)) {
          // NAXIS1 goes to axes[0], the x length, and NAXIS2 to axes[1].
          axes[key[5] - '1'] = whole;
        } else if (key == "PCOUNT" && parseWhole(c.value, whole)) {
          pcount = whole;
        } else if (key == "GCOUNT" && parseWhole(c.value, whole)) {
          gcount = whole;
        } else if (key == "BSCALE") {
          parseReal(c.value, bscale);
        } else if (key == "BZERO") {
          parseReal(c.value, bzero);
        } else if (key == "BLANK" && parseWhole(c.value, whole)) {
          blank    = whole;
          hasBlank = true;
        } else if (key == "ZIMAGE" && c.value == "T") {
          compressed = true;
        } else if (isWcsKeyword(key)) {
          wcs.emplace_back(card, fitsCard);
        }
      }
    }
    const long long dataOffset = at;
    // The upper limit of 9 also keeps the loops over naxis inside axes.
    if (naxis < 0 || naxis > 9 ||
        (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 &&
         bitpix != -64)) {
      refuse("a FITS header without a valid BITPIX and NAXIS");
    }
    // NAXIS = 0 means no data, so the product starts at 0 there rather than at the empty product
    // 1.
    long long pixels = naxis > 0 ? 1 : 0;
    for (long long a = 0; a < naxis; a++) {
      // Dividing the limit before multiplying keeps pixels at or below 2^40 without overflow. A
      // zero length skips the division and makes the product 0.
      if (axes[a] < 0 || (axes[a] > 0 && pixels > (1LL << 40) / axes[a])) {
        refuse("a FITS header with impossible axis lengths");
      }
      pixels *= axes[a];
    }
    // With these limits the data size computed below is at most 8 * 1024 * (2^40 + 2^40) = 2^54
    // bytes, well inside long long.
    if (pcount < 0 || pcount > (1LL << 40) || gcount < 0 || gcount > 1024) {
      refuse("a FITS header with impossible PCOUNT or GCOUNT");
    }
    // Tested before isImage because a compressed image is stored in a binary table extension: it
    // would otherwise be passed over as if it were no image.
    if (compressed) {
      refuse("a tile-compressed FITS image, which is not read: store it uncompressed");
    }
    // A primary header without pixels, usual when the image is in an extension, fails the pixel
    // test and the walk goes on.
    const bool isImage = hdu == 0 || extension == "IMAGE";
    if (isImage && pixels > 0) {
      long long height = naxis >= 2 ? axes[1] : 1;
      // Further axes of length 1 are accepted: 100 x 50 x 1 is read as 100 wide and 50 tall.
      for (long long a = 2; a < naxis; a++) {
        if (axes[a] != 1) {
          refuse("a FITS image of " + std::to_string(naxis) + " axes, not a 2D image");
        }
      }
      image.width     = axes[0];
      image.height    = height;
      image.offset    = dataOffset;
      image.bytes     = static_cast<int>(bitpix < 0 ? -bitpix : bitpix) / 8;
      image.real      = bitpix < 0;
      image.isSigned  = true;
      image.bigEndian = true;
      image.scale     = bscale;
      image.zero      = bzero;
      // BLANK applies to integer pixels only; floating-point images mark missing pixels with NaN
      // itself.
      image.hasBlank  = hasBlank && bitpix > 0;
      image.blank     = blank;
      // FITS stores 8-bit pixels unsigned.
      image.isSigned = bitpix != 8;
      if (cards != nullptr) {
        *cards = primaryCards;
        // Each card of the image header first removes the cards of the same keyword, then goes to
        // the end, so no keyword appears twice and the image's own value wins over the primary
        // header's.
        for (const std::string& card : wcs) {
          const std::string key = splitCard(card.c_str()).keyword;
          cards->erase(std::remove_if(cards->begin(), cards->end(),
                                      [&](const std::string& p) {
                                        return splitCard(p.c_str()).keyword == key;
                                      }),
                       cards->end());
          cards->push_back(card);
        }
      }
      return;
    }
    // Cards of extensions that are passed over are dropped; only the primary header's are carried
    // to a later image.
    if (hdu == 0) {
      primaryCards = wcs;
    }
    // The data size is rounded up to whole blocks. For 100 x 50 pixels of BITPIX -32 it is 20000
    // bytes, (20000 + 2879) / 2880 = 7 blocks, so the next header starts 20160 bytes after
    // dataOffset.
    const long long bytes =
        (bitpix < 0 ? -bitpix : bitpix) / 8 * gcount * (pcount + (naxis > 0 ? pixels : 0));
    offset = dataOffset + (bytes + fitsBlock - 1) / fitsBlock * fitsBlock;
    if (offset >= fileSize) {
      break;
    }
  }
  refuse("no image in the FITS file");
}

// The value of key in a .npy header dictionary, as text ("'<f8'", "False", "(48, 64)").
std::string npyEntry(const std::string& header, const std::string& key) {
  const size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) {
    return "";
  }
  size_t start = header.find(':', at);
  if (start == std::string::npos) {
    return "";
  }
  start = header.find_first_not_of(' ', start + 1);
  if (start == std::string::npos) {
    return "";
  }
  const char open  = header[start];
  // The closing character follows from the opening one, so the comma inside "(48, 64)" does not
  // cut the tuple short. A bare word such as False runs to the next comma, which is left out,
  // while brackets and quotes are kept.
  const char close = open == '(' ? ')' : open == '\'' ? '\'' : open == '"' ? '"' : ',';
  const size_t end = header.find(close, start + 1);
  if (end == std::string::npos) {
    return header.substr(start);
  }
  return header.substr(start, close == ',' ? end - start : end - start + 1);
}

void findNpyImage(int fd, binaryImage& image) {
  unsigned char lead[12];
  if (!readAt(fd, reinterpret_cast<char*>(lead), 10, 0)) {
    refuse("a .npy file shorter than its header");
  }
  const int major      = lead[6];
  // The header length is little-endian: bytes 118 and 0 give 118, so the pixels start at 10 + 118
  // = 128. From version 2 on the length has four bytes and the header text starts at 12 instead of
  // 10.
  long long headerSize = lead[8] | (lead[9] << 8);
  long long start      = 10;
  if (major >= 2) {
    if (!readAt(fd, reinterpret_cast<char*>(lead) + 10, 2, 10)) {
      refuse("a .npy file shorter than its header");
    }
    headerSize = headerSize | (static_cast<long long>(lead[10]) << 16) |
                 (static_cast<long long>(lead[11]) << 24);
    start = 12;
  }
  // Must come before the string below is allocated, as a four-byte length could ask for up to 4
  // GB.
  if (major < 1 || major > 3 || headerSize > mostHeader) {
    refuse("a .npy file of an unknown version");
  }
  std::string header(static_cast<size_t>(headerSize), '\0');
  if (!readAt(fd, header.data(), header.size(), start)) {
    refuse("a .npy file shorter than its header");
  }
  std::string descr = npyEntry(header, "descr");
  if (descr.size() >= 2 && (descr.front() == '\'' || descr.front() == '"')) {
    descr = descr.substr(1, descr.size() - 2);
  }
  // The type is a byte order, a kind and a size, as in <f8. A structured type starts with a
  // bracket and is refused here; the order | belongs to one-byte types, for which bigEndian makes
  // no difference.
  if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '>' && descr[0] != '|') ||
      (descr[1] != 'f' && descr[1] != 'i' && descr[1] != 'u')) {
    refuse("a .npy array of type '" + descr + "', not of numbers");
  }
  image.bigEndian = descr[0] == '>';
  image.real      = descr[1] == 'f';
  image.isSigned  = descr[1] != 'u';
  image.bytes     = std::atoi(descr.c_str() + 2);
  if ((image.real && image.bytes != 4 && image.bytes != 8) ||
      (!image.real && image.bytes != 1 && image.bytes != 2 && image.bytes != 4 &&
       image.bytes != 8)) {
    refuse("a .npy array of type '" + descr + "', which is not read");
  }
  image.fortranOrder      = npyEntry(header, "fortran_order") == "True";
  const std::string shape = npyEntry(header, "shape");
  std::vector<long long> axes;
  // Collects the runs of digits: "(48, 64)" gives 48 and 64, "(3072,)" gives one axis, and "()"
  // gives none and is refused below.
  for (size_t k = 0; k < shape.size();) {
    if (shape[k] >= '0' && shape[k] <= '9') {
      char* end = nullptr;
      axes.push_back(std::strtoll(shape.c_str() + k, &end, 10));
      k = static_cast<size_t>(end - shape.c_str());
    } else {
      k++;
    }
  }
  // Bounding each axis and then their product keeps width * height * bytes within 2^43, so
  // describeBinaryTable can multiply them without overflow.
  for (long long a : axes) {
    if (a > (1LL << 40)) {
      refuse("a .npy array of shape " + shape + ", far too large");
    }
  }
  if (axes.size() == 2 && axes[0] > 0 && axes[1] > (1LL << 40) / axes[0]) {
    refuse("a .npy array of shape " + shape + ", far too large");
  }
  if (axes.size() == 1) {
    image.width  = axes[0];
    image.height = 1;
  } else if (axes.size() == 2) {
    // A numpy shape lists rows first, so (48, 64) is 64 wide and 48 tall. This holds for Fortran
    // order too, which changes only how the pixels are laid out.
    image.width  = axes[1];
    image.height = axes[0];
  } else {
    refuse("a .npy array of shape " + shape + ", not a 2D image");
  }
  image.offset = start + headerSize;
}

// Puts the bytes in least-significant-first order and assembles them by shifts, so the result does
// not depend on the host's byte order.
double decode(const unsigned char* p, const binaryImage& image) {
  unsigned char b[8];
  for (int k = 0; k < image.bytes; k++) {
    b[k] = image.bigEndian ? p[image.bytes - 1 - k] : p[k];
  }
  uint64_t raw = 0;
  for (int k = image.bytes - 1; k >= 0; k--) {
    raw = (raw << 8) | b[k];
  }
  if (image.real) {
    if (image.bytes == 8) {
      double v = 0.0;
      std::memcpy(&v, &raw, sizeof v);
      return v;
    }
    float f             = 0.0F;
    const uint32_t bits = static_cast<uint32_t>(raw);
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
  }
  long long whole = 0;
  if (image.isSigned) {
    // Moves the pixel's sign bit to the top and shifts back to extend it: the two-byte value
    // 0xFFFE is shifted by 48 each way and becomes -2.
    const int shift = 64 - 8 * image.bytes;
    whole           = static_cast<long long>(raw << shift) >> shift;
  } else if (raw > static_cast<uint64_t>(std::numeric_limits<long long>::max())) {
    return static_cast<double>(raw);
  } else {
    whole = static_cast<long long>(raw);
  }
  // BLANK is compared with the stored integer, before scaling; the NaN then passes through
  // decodeLine's scaling as NaN.
  if (image.hasBlank && whole == image.blank) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return static_cast<double>(whole);
}

} // namespace

tableFormat detectTableFormat(int fd) {
  char lead[9] = {};
  // A file shorter than nine bytes fails this read and counts as text. pread leaves the file
  // position alone, so a later sequential read is not disturbed.
  if (!readAt(fd, lead, sizeof lead, 0)) {
    return tableFormat::text;
  }
  if (std::memcmp(lead, "SIMPLE  =", 9) == 0) {
    return tableFormat::fits;
  }
  if (std::memcmp(lead, "\x93NUMPY", 6) == 0) {
    return tableFormat::npy;
  }
  return tableFormat::text;
}

// Any format other than fits is taken as .npy, so a text file must be sorted out by
// detectTableFormat first.
binaryImage describeBinaryTable(int fd, tableFormat format, std::vector<std::string>* wcsCards) {
  binaryImage image;
  struct stat about {};
  // If fstat fails the size is 0, and an image with pixels is then refused by the length test
  // below.
  const long long size = ::fstat(fd, &about) == 0 ? static_cast<long long>(about.st_size) : 0;
  if (format == tableFormat::fits) {
    findFitsImage(fd, size, image, wcsCards);
  } else {
    findNpyImage(fd, image);
  }
  const long long need = image.width * image.height * image.bytes;
  if (image.offset + need > size) {
    refuse("the file ends inside its image (" + std::to_string(size - image.offset) + " of " +
           std::to_string(need) + " bytes)");
  }
  return image;
}

namespace {

// Decodes count pixels into doubles: the common types by whole words, the rest byte by byte.
void decodeLine(const unsigned char* in, long long count, const binaryImage& image, double* out) {
  // True when the file's byte order differs from the host's: big-endian data on a little-endian
  // host, or the reverse.
  const bool swap = image.bigEndian == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  if (image.real && image.bytes == 8) {
    for (long long p = 0; p < count; p++) {
      uint64_t bits = 0;
      std::memcpy(&bits, in + p * 8, 8);
      bits = swap ? __builtin_bswap64(bits) : bits;
      std::memcpy(out + p, &bits, 8);
    }
  } else if (image.real && image.bytes == 4) {
    for (long long p = 0; p < count; p++) {
      uint32_t bits = 0;
      std::memcpy(&bits, in + p * 4, 4);
      bits    = swap ? __builtin_bswap32(bits) : bits;
      float f = 0.0F;
      std::memcpy(&f, &bits, 4);
      out[p] = static_cast<double>(f);
    }
  } else {
    for (long long p = 0; p < count; p++) {
      out[p] = decode(in + p * image.bytes, image);
    }
  }
  if (image.scale != 1.0 || image.zero != 0.0) {
    // Only when scaled: zero + 1 * -0.0 would turn a negative zero positive.
    for (long long p = 0; p < count; p++) {
      // Unsigned 16-bit data in FITS, for example, is stored signed with BZERO 32768, so a stored
      // -32768 becomes 0 and 32767 becomes 65535.
      out[p] = image.zero + image.scale * out[p];
    }
  }
}

} // namespace

void readBinaryTable(int fd, const binaryImage& image, componentTable& table, int threads) {
  const long long nx = static_cast<long long>(table.size());
  const long long ny = nx > 0 ? static_cast<long long>(table[0].size()) : 0;
  // Blocks of whole image lines (of the file's fastest axis), a megabyte or so each, decoded
  // and placed on up to threads threads: each block's cells are its own.
  const long long fast   = image.fortranOrder ? image.height : image.width;
  const long long slow   = image.fortranOrder ? image.width : image.height;
  // For 4096 four-byte pixels a line has 16384 bytes, so a block has 64 lines. A line longer than
  // a megabyte gives 0, raised to 1; the inner max avoids dividing by zero for an image without
  // width.
  const long long lines  = std::max(1LL, (1LL << 20) / std::max(1LL, fast * image.bytes));
  const long long blocks = (slow + lines - 1) / lines;
  const size_t bytes     = static_cast<size_t>(image.bytes);
  int failure            = 0;
#pragma omp parallel num_threads(std::max(1, threads))
  {
    // One pair of buffers per thread, sized for a full block; the last block may use less.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(lines, slow) * fast) * bytes);
    std::vector<double> values(static_cast<size_t>(std::min(lines, slow) * fast));
#pragma omp for schedule(dynamic, 1)
    for (long long b = 0; b < blocks; b++) {
      const long long first = b * lines;
      const long long count = std::min(lines, slow - first);
      // errno belongs to the thread. Cleared here, it stays 0 when the file ends early, and that
      // case is reported as EIO.
      errno                 = 0;
      if (!readAt(fd, reinterpret_cast<char*>(buffer.data()),
                  static_cast<size_t>(count * fast) * bytes,
                  image.offset + first * fast * image.bytes)) {
#pragma omp atomic write
        // An exception must not leave an OpenMP region, so the error is only noted here and thrown
        // after the region. With several failures, one of them is reported.
        failure = errno != 0 ? errno : EIO;
        continue;
      }
      decodeLine(buffer.data(), count * fast, image, values.data());
      // Pixel (i, j) of the table: line j and position i in C order, line i and position j in
      // Fortran order.
      if (image.fortranOrder) {
        // Here a file line holds one x, which is a whole table row, so it is copied in one piece.
        // The limits nx and ny keep an image larger than the table from writing outside it; a
        // smaller one leaves the remaining cells as they were.
        for (long long l = 0; l < count && first + l < nx; l++) {
          std::vector<double>& row = table[static_cast<size_t>(first + l)];
          std::copy_n(values.begin() + l * fast, std::min(fast, ny), row.begin());
        }
      } else {
        // Here a file line holds one y, so its pixels spread over the table's rows. Threads share
        // rows but write different ranges of j, so they need no lock; the rows must not be resized
        // meanwhile.
        for (long long i = 0; i < std::min(fast, nx); i++) {
          double* row = table[static_cast<size_t>(i)].data();
          for (long long l = 0; l < count && first + l < ny; l++) {
            row[first + l] = values[static_cast<size_t>(l * fast + i)];
          }
        }
      }
    }
  }
  if (failure != 0) {
    refuse(std::string("reading failed: ") + std::strerror(failure));
  }
}
