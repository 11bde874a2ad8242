// Map files: one line per footpoint record and a trailer of column sums, written so that a
// failed run never leaves a truncated map or destroys an earlier one. The map goes through an
// atomicFile (io/atomicFile.h, where the rules for the map's path are): a temporary file beside
// the target, created before the long sweep starts, renamed over the target only once
// everything was written and closed without error.
#pragma once

#include <string>
#include <vector>

#include "io/atomicFile.h"

/// How the records of one program become map lines and trailer sums.
struct mapLayout {
  int recordWidth;  ///< doubles per result record
  int columnCount;  ///< numbers per map line
  int trailerCount; ///< trailer lines
  /// Fills columns[0 .. columnCount) from one record.
  void (*columns)(const double* record, double* columns);
  /// Adds one record (and its columns) to the trailer sums, in record order.
  void (*accumulate)(const double* record, const double* columns, double* sums);
};

/// The 10-column map with its 7-line trailer: x, y, bz, vz, then the six winding sums with their
/// signs inverted; trailer lines 1 to 6 sum columns 5 to 10, line 7 sums |bz| times column 5.
mapLayout obsMapLayout();

/// The 22-column map with its 18-line trailer of the potential-referenced program.
mapLayout potMapLayout();

/// Significant digits a map's numbers may be written with.
constexpr int minMapPrecision = 1;
/// 17 digits write every double so that it reads back to the same bits.
constexpr int maxMapPrecision = 17;

/// A map file being written: an atomicFile, renamed over the target by commit(). Destroying an
/// uncommitted one removes the temporary file.
class pendingMapFile {
public:
  /// Checks target by the rules of io/atomicFile.h and creates the file to be written. On
  /// failure returns false and sets error to the reason (the target is a folder, the folder is
  /// missing or not writable, the existing file is read-only, ...).
  bool open(const std::string& target, std::string& error);

  /// Writes one line per record (records.size() / recordWidth of them, in order) and keeps the
  /// trailer sums; returns false with error set when a write fails, precision is outside
  /// minMapPrecision to maxMapPrecision, records is not a whole number of records, or the file
  /// is not open. Formatting runs on resolveThreads(threads) threads (host/hostLimits.h); the
  /// bytes do not depend on it.
  bool writeRecords(const std::vector<double>& records, const mapLayout& layout, int precision,
                    std::string& error, int threads = 0);
  /// Writes the trailer of the records last given to writeRecords(); checks as writeRecords().
  bool writeTrailer(int precision, std::string& error);

  /// Syncs and closes the file and renames it over the target.
  bool commit(std::string& error);

  /// The target after following symbolic links.
  const std::string& targetPath() const { return file.targetPath(); }

private:
  atomicFile file;
  std::vector<double> sums;
};
