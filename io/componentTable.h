// Component tables: one scalar component sampled on the nx by ny footpoint grid, read from a
// plain-text file of one number per line (x index fastest), or from an image of nx by ny pixels
// in a FITS or numpy .npy file. Nothing here knows about physics:
// the grids are built from the tables in engine/footpointGrids.h.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "coords/coordKit.h"

/// Bytes of a table line kept for its value, leading blanks not counted; a number written with
/// more digits than that is read from its first maxKeptLine characters.
constexpr size_t maxKeptLine = 4096;

/// Reads the table at path into an nx by ny table that starts all zero. Line m of the file goes
/// to cell (m mod nx, m div nx); each line gives the first number on it (0.0 when it starts
/// with something else), an empty or blank line repeats the previous value of this file (0.0
/// before the first), lines past nx * ny are not stored. A UTF-8 byte-order mark at the start
/// is skipped; a NUL byte ends the reading (no text table holds one). Memory does not grow with
/// the length of a line: only its first maxKeptLine bytes after the leading blanks are kept.
/// A file that does not open gives "invalid  <label> file" on console and the zero table.
/// Warning lines, one per kind, each naming the table: stored lines that are not plain numbers
/// (text, or more than one number), numbers out of the range of doubles, a NUL byte, a read
/// error (each with the count and the first line number), and last a line count other than
/// nx * ny. afterOpen, when set, runs right after the open and before its outcome is tested.
/// A regular file of some megabytes is read in ranges by up to threads threads at once, with
/// the same values, lines and counts as one line after another. Requires nx >= 1 and ny >= 1.
///
/// A file that starts as a FITS file ("SIMPLE  =") or a .npy file ("\x93NUMPY") is read as an
/// image, whatever its name: the primary image or the first image extension of a FITS file
/// (uncompressed; 8-, 16-, 32-, 64-bit integers with BSCALE, BZERO and BLANK, read as NaN, or
/// 32-, 64-bit floats), a .npy array of floats or integers of shape (ny, nx) in C or Fortran
/// order (or nx * ny values in table order). Cell (i, j) gets pixel (i, j), x fastest, the FITS
/// and numpy convention for an image indexed [j, i]. An image whose size is not nx by ny, or
/// that cannot be read, throws std::invalid_argument naming the table and the reason.
componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen = {}, int threads = 1);

/// The WCS and observer cards (80 characters each) of the image of a FITS table file; empty for
/// another file, or one that cannot be read.
std::vector<std::string> readTableWcsCards(const std::string& path);
