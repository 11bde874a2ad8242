// Map files: one line per footpoint record and a trailer of column sums, written so that a
// failed run never leaves a truncated map or destroys an earlier one. The map goes to a
// temporary file beside the target, created before the long sweep starts, and is renamed over
// the target only once everything was written and closed without error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

/// A map file being written: a temporary file in the target's folder, renamed over the target
/// by commit(). Destroying an uncommitted one removes the temporary file.
class pendingMapFile {
public:
  pendingMapFile()                                 = default;
  pendingMapFile(const pendingMapFile&)            = delete;
  pendingMapFile& operator=(const pendingMapFile&) = delete;
  ~pendingMapFile();

  /// Creates the temporary file beside target. On failure returns false and sets error to the
  /// reason (the target is a folder, the folder is missing or not writable, ...).
  bool open(const std::string& target, std::string& error);

  /// Writes one line per record (records.size() / recordWidth of them, in order) and keeps the
  /// trailer sums; returns false with error set when a write fails.
  bool writeRecords(const std::vector<double>& records, const mapLayout& layout, int precision,
                    std::string& error);
  /// Writes the trailer of the records last given to writeRecords().
  bool writeTrailer(int precision, std::string& error);

  /// Flushes, syncs and closes the temporary file and renames it over the target.
  bool commit(std::string& error);

private:
  bool fail(std::string& error, const std::string& what);

  std::string target;
  std::string temporary;
  std::FILE* stream = nullptr;
  bool committed    = false;
  std::vector<double> sums;
};
