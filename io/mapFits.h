// Maps as FITS files, for grids too large for text: an empty primary HDU whose header holds the
// trailer sums, then one image extension per map column (EXTNAME its name, BITPIX -64, NAXIS1 =
// nx, NAXIS2 = ny, pixel (i, j) the footpoint (i, j)), the WCS of the input copied into every
// header when it is known. The doubles are the records' own, to the bit: the columns and the
// trailer are formed as the text map forms them. The layout is that of the Python package's
// WindingMaps.write_fits, and twistmap.read_map reads both.
#pragma once

#include <string>
#include <vector>

#include "io/atomicFile.h"
#include "io/mapFile.h"

/// What the map's primary header says besides the sums.
struct fitsMapHeader {
  std::string program;            ///< the program that made the map
  std::string method;             ///< the sweep method's name
  std::string exclude;            ///< the exclusion rule's name
  double threshold = 0.0;         ///< the field threshold
  std::vector<std::string> cards; ///< WCS and observer cards of the input, 80 characters each
};

/// The names of a layout's map columns (x, y, bz, vz, winding_footpoint, ...), as the Python
/// package names them; empty for a layout it does not know.
std::vector<std::string> mapColumnNames(const mapLayout& layout);

/// Writes the records of an nx by ny grid (in footpoint order, i outer) as a FITS map into file,
/// formatting on resolveThreads(threads) threads (host/hostLimits.h); the bytes do not depend on
/// it. The primary header gets MAPKIND (obs or pot), PROGRAM, METHOD, EXCLUDE, THRESHLD, MAPDX
/// and MAPDY (the spacing, x and y of footpoint (1, 1)) and TOTAL1 ... TOTALn, the trailer lines
/// (a NaN or infinite sum as the string 'nan', 'inf' or '-inf'). False with error set when a
/// write fails or the records do not make an nx by ny grid (nx, ny at least 2).
bool writeFitsMap(atomicFile& file, const std::vector<double>& records, const mapLayout& layout,
                  long long nx, long long ny, const fitsMapHeader& header, std::string& error,
                  int threads = 0);
