// A writer of netCDF classic files (format 1, the 32-bit offset layout), enough for fixed-size
// variables of doubles and ints with text attributes: the header and the big-endian data as
// the format lays them out. It keeps everything in memory and returns the file's bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

/// One netCDF classic file being assembled.
class netcdfClassic {
public:
  /// Adds a dimension; returns its id.
  int addDimension(const std::string& name, size_t length);
  /// A global text attribute.
  void addGlobal(const std::string& name, const std::string& text);
  /// A variable of doubles over the dimensions given (row-major, last fastest), with its
  /// units and long name.
  void addDoubles(const std::string& name, const std::vector<int>& dimensions,
                  std::vector<double> values, const std::string& units,
                  const std::string& longName);
  /// The same for 32-bit ints.
  void addInts(const std::string& name, const std::vector<int>& dimensions, std::vector<int> values,
               const std::string& longName);
  /// The file's bytes.
  std::string bytes() const;

private:
  struct variable {
    std::string name;
    std::vector<int> dimensions;
    std::vector<std::pair<std::string, std::string>> attributes;
    int type = 6;
    std::vector<double> doubles;
    std::vector<int> ints;
  };
  std::vector<std::pair<std::string, size_t>> dims;
  std::vector<std::pair<std::string, std::string>> globals;
  std::vector<variable> vars;
};
