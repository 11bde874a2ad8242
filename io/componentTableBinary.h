// Inside the component-table reader: tables stored as images, a FITS file or a numpy .npy file,
// told apart from text by their first bytes.
#pragma once

#include <string>
#include <vector>

#include "coords/coordKit.h"

/// How a table file is stored.
enum class tableFormat { text, fits, npy };

/// The format of the open file fd by its first bytes ("SIMPLE  =" for FITS, "\x93NUMPY" for
/// .npy); text for anything else and for a file that cannot be read at an offset (a pipe).
tableFormat detectTableFormat(int fd);

/// Where and how an image's pixels are stored.
struct binaryImage {
  long long width   = 0;     ///< pixels along x: NAXIS1, or the last axis of a .npy shape
  long long height  = 0;     ///< pixels along y: NAXIS2, or the first axis of a 2D .npy shape
  long long offset  = 0;     ///< byte offset of the first pixel
  int bytes         = 8;     ///< bytes per pixel
  bool real         = true;  ///< IEEE floating point; else an integer
  bool isSigned     = true;  ///< for integers
  bool bigEndian    = true;  ///< FITS always; .npy as its type says
  bool fortranOrder = false; ///< a .npy array stored column-major: y varies fastest
  double scale      = 1.0;   ///< FITS BSCALE: value = zero + scale * stored
  double zero       = 0.0;   ///< FITS BZERO
  bool hasBlank     = false; ///< an integer FITS image's BLANK value, read as NaN
  long long blank   = 0;
};

/// The image of a FITS or .npy table file: for FITS the primary image or the first IMAGE
/// extension of at least one pixel. Throws std::invalid_argument with the reason for a file it
/// does not read (a tile-compressed image, more than two axes of length above 1, an unknown
/// pixel type, a header without END, a file that ends inside the image). wcsCards, when given,
/// gets the image's WCS and observer cards (80 characters each, the primary header's first
/// when the image is an extension, the extension's own replacing them).
binaryImage describeBinaryTable(int fd, tableFormat format, std::vector<std::string>* wcsCards);

/// Fills table (nx rows of ny, as sized) from the image: cell (i, j) from pixel (i, j); pixels
/// beyond the table are not read into it; blocks of lines are read on up to threads threads.
/// Throws std::invalid_argument when a read fails.
void readBinaryTable(int fd, const binaryImage& image, componentTable& table, int threads);
