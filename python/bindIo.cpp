// Component tables and map files from Python, through the programs' own reader and writer: a
// map written here is the programs' file byte for byte, and a table read here holds the doubles
// the programs read.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "io/componentTable.h"
#include "io/mapFile.h"
#include "python/bindings.h"
#include "python/gridConvert.h"

namespace py = pybind11;
using gridConvert::imageArray;

namespace {

mapLayout layoutOf(const std::string& kind) {
  if (kind == "obs") {
    return obsMapLayout();
  }
  if (kind == "pot") {
    return potMapLayout();
  }
  throw std::invalid_argument("kind must be obs or pot, not '" + kind + "'");
}

py::tuple layoutSizes(const std::string& kind) {
  const mapLayout layout = layoutOf(kind);
  return py::make_tuple(layout.recordWidth, layout.columnCount, layout.trailerCount);
}

// The map's columns of every footpoint and its trailer sums, as the writer forms them: columns
// from each record, sums accumulated over the records in footpoint order.
py::tuple mapColumns(const imageArray& records, const std::string& kind) {
  const mapLayout layout = layoutOf(kind);
  const std::vector<double> in =
      gridConvert::recordsFromImages(records, layout.recordWidth, "records");
  const int ny       = static_cast<int>(records.shape(1));
  const int nx       = static_cast<int>(records.shape(2));
  const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const size_t width = static_cast<size_t>(layout.recordWidth);
  const size_t cols  = static_cast<size_t>(layout.columnCount);
  std::vector<double> columns(count * cols);
  std::vector<double> sums(static_cast<size_t>(layout.trailerCount), 0.0);
  for (size_t n = 0; n < count; n++) {
    layout.columns(in.data() + n * width, columns.data() + n * cols);
    layout.accumulate(in.data() + n * width, columns.data() + n * cols, sums.data());
  }
  imageArray trailer(static_cast<py::ssize_t>(sums.size()));
  for (size_t k = 0; k < sums.size(); k++) {
    trailer.mutable_data()[k] = sums[k];
  }
  return py::make_tuple(gridConvert::imagesFromRecords(columns.data(), layout.columnCount, nx, ny),
                        trailer);
}

[[noreturn]] void raiseOsError(const std::string& path, const std::string& reason) {
  const std::string message = "cannot write map file '" + path + "': " + reason;
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

void writeMap(const std::string& path, const imageArray& records, const std::string& kind,
              int precision) {
  const mapLayout layout = layoutOf(kind);
  if (precision < 1 || precision > 17) {
    throw std::invalid_argument("precision must be a whole number from 1 to 17, not " +
                                std::to_string(precision));
  }
  const std::vector<double> values =
      gridConvert::recordsFromImages(records, layout.recordWidth, "records");
  std::string error;
  bool written = false;
  {
    py::gil_scoped_release release;
    pendingMapFile map;
    written = map.open(path, error) && map.writeRecords(values, layout, precision, error) &&
              map.writeTrailer(precision, error) && map.commit(error);
  }
  if (!written) {
    raiseOsError(path, error);
  }
}

py::tuple readTable(const std::string& path, const std::string& label, int nx, int ny) {
  if (nx < 1 || ny < 1) {
    throw std::invalid_argument("a table needs nx >= 1 and ny >= 1, not " + std::to_string(nx) +
                                " x " + std::to_string(ny));
  }
  std::ostringstream console;
  std::ostringstream warnings;
  componentTable table;
  {
    py::gil_scoped_release release;
    table = readComponentTable(path, label, nx, ny, console, warnings);
  }
  return py::make_tuple(gridConvert::imageFromTable(table), console.str(), warnings.str());
}

constexpr const char* layoutDoc = R"doc(
(recordWidth, columnCount, trailerCount) of the map of kind "obs" (twistMap, 10 columns, 7
trailer lines) or "pot" (twistMapRef, 22 columns, 18 trailer lines).
)doc";

constexpr const char* mapColumnsDoc = R"doc(
The map's columns and trailer from sweep records.

Parameters
----------
records : ndarray, shape (width, ny, nx)
    Record entry k of footpoint (i, j) at [k, j, i].
kind : str
    "obs" or "pot".

Returns
-------
columns : ndarray, shape (columnCount, ny, nx)
    Exactly the numbers of the map file's lines (signs inverted where the file inverts them).
trailer : ndarray, shape (trailerCount,)
    The trailer sums, accumulated in the file's line order.
)doc";

constexpr const char* writeMapDoc = R"doc(
Writes the programs' map file: one line per footpoint in (i, j) order, i outer, then the
trailer, each number with precision significant digits (1 to 17). The file is written to a
temporary file beside path and renamed over it once complete. Raises OSError when it cannot be.
)doc";

constexpr const char* readTableDoc = R"doc(
Reads a component table as the programs do (one number per line, x fastest, blank lines
repeating the previous value, missing cells 0) and returns (image, console, warnings): the
(ny, nx) image indexed [j, i], the console lines the programs would print ("invalid  <label>
file" when the file does not open) and their warning lines (a line count other than nx * ny).
)doc";

} // namespace

void addIo(py::module_& m) {
  m.def("mapLayoutSizes", &layoutSizes, layoutDoc, py::arg("kind"));
  m.def("mapColumns", &mapColumns, mapColumnsDoc, py::arg("records"), py::arg("kind"));
  m.def("writeMap", &writeMap, writeMapDoc, py::arg("path"), py::arg("records"), py::arg("kind"),
        py::arg("precision") = 6);
  m.def("readComponentTable", &readTable, readTableDoc, py::arg("path"), py::arg("label"),
        py::arg("nx"), py::arg("ny"));
}
