// Component tables and map files from Python, through the programs' own reader and writer: a
// map written here is the programs' file byte for byte, and a table read here holds the doubles
// the programs read.
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "host/hostLimits.h"
#include "io/atomicFile.h"
#include "io/componentTable.h"
#include "io/mapFile.h"
#include "python/bindings.h"
#include "python/gridConvert.h"

namespace py = pybind11;
using gridConvert::imageArray;

namespace {

// The one place where a kind is turned into a layout. layoutSizes, mapColumns and writeMap all go
// through it, so they accept the same names; the match is exact, and "Obs" is refused.
mapLayout layoutOf(const std::string& kind) {
  if (kind == "obs") {
    return obsMapLayout();
  }
  if (kind == "pot") {
    return potMapLayout();
  }
  throw std::invalid_argument("kind must be obs or pot, not '" + kind + "'");
}

// The sizes are read from the layout, so Python can shape its record arrays without keeping its
// own copy of these numbers.
py::tuple layoutSizes(const std::string& kind) {
  const mapLayout layout = layoutOf(kind);
  return py::make_tuple(layout.recordWidth, layout.columnCount, layout.trailerCount);
}

// The map's columns of every footpoint and its trailer sums, as the writer forms them: columns
// from each record, sums accumulated over the records in footpoint order.
py::tuple mapColumns(const imageArray& records, const std::string& kind) {
  const mapLayout layout = layoutOf(kind);
  // The images arrive as (width, ny, nx), with the entries of one record far apart in memory. Here
  // they are regrouped so that record n lies in one piece from n * width on, the form the layout's
  // functions read.
  const std::vector<double> in =
      gridConvert::recordsFromImages(records, layout.recordWidth, "records");
  const int ny       = static_cast<int>(records.shape(1));
  const int nx       = static_cast<int>(records.shape(2));
  const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const size_t width = static_cast<size_t>(layout.recordWidth);
  const size_t cols  = static_cast<size_t>(layout.columnCount);
  std::vector<double> columns(count * cols);
  std::vector<double> sums(static_cast<size_t>(layout.trailerCount), 0.0);
  // The order of the loop is part of the result: floating-point addition is not associative, so
  // summing in another order, or in parallel, could change the last digits of the trailer.
  for (size_t n = 0; n < count; n++) {
    // The columns must be formed first, because accumulate is given those of the same footpoint.
    // With 10 columns, footpoint n = 2 writes entries 20 to 29.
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

// A std::invalid_argument would reach Python as ValueError, so the OSError is set through the C
// API and error_already_set carries it through the C++ frames. The GIL must be held here, hence
// callers raise only after their release scope has closed.
[[noreturn]] void raiseOsError(const std::string& path, const std::string& reason) {
  const std::string message = "cannot write map file '" + path + "': " + reason;
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// The kind, the precision and the records are dealt with before a file is opened, so a wrong
// argument leaves the disk untouched.
void writeMap(const std::string& path, const imageArray& records, const std::string& kind,
              int precision) {
  const mapLayout layout = layoutOf(kind);
  // 17 significant digits are enough to recover any IEEE double exactly, so a larger precision
  // would gain nothing.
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
    // The chain stops at the first step that fails, with its reason in error. commit is reached
    // only when all the records and the trailer have been written, so a map broken off half way is
    // not committed. The map object is also gone before the exception is raised.
    written = map.open(path, error) && map.writeRecords(values, layout, precision, error) &&
              map.writeTrailer(precision, error) && map.commit(error);
  }
  if (!written) {
    raiseOsError(path, error);
  }
}

// The reader's two streams are strings here, so nothing is printed: the texts are returned beside
// the image, and the Python side decides what to show. They are not examined here, so a caller has
// to look at them to learn that the file did not open.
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

[[noreturn]] void raiseCannotWrite(const std::string& path, const std::string& reason) {
  // A call that a signal interrupted (opening a FIFO nobody reads, Ctrl-C): Python's own
  // handler speaks first, as KeyboardInterrupt for SIGINT.
  if (PyErr_CheckSignals() != 0) {
    // PyErr_CheckSignals has already set the handler's exception when it returns nonzero. It is
    // passed on as it is, since setting an OSError over it would hide the KeyboardInterrupt.
    throw py::error_already_set();
  }
  const std::string message = "cannot write '" + path + "': " + reason;
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// One output of the package, through the programs' atomicFile: writers that need a path write
// into path() and the Python side commits or discards.
class outputFile {
public:
  // Opening is part of construction, so Python gets an object only if the target could be opened.
  // It is done without the GIL because opening a FIFO can block until the other end is opened,
  // perhaps by another thread of this process.
  explicit outputFile(const std::string& target) : given(target) {
    // Once per process: the signals Python leaves at their default (SIGTERM, SIGHUP, SIGQUIT,
    // SIGABRT) remove the temporary files before the process dies by them; SIGINT stays
    // Python's KeyboardInterrupt, whose unwinding discards.
    static const bool installed = [] {
      atomicFile::removeOnDefaultSignals();
      return true;
    }();
    (void)installed;
    std::string error;
    bool opened = false;
    {
      py::gil_scoped_release release;
      opened = file.open(target, error);
    }
    if (!opened) {
      raiseCannotWrite(target, error);
    }
    struct stat info {};
    // Records which file the temporary is and its permissions while it is fresh, for
    // adoptReplacedTemporary to compare and restore. The mask drops the file type and keeps the
    // permission bits: 0100644 becomes 0644. For a target written in place there is no temporary
    // path, and both values stay 0.
    if (!file.temporaryPath().empty() && ::stat(file.temporaryPath().c_str(), &info) == 0) {
      inode = info.st_ino;
      mode  = info.st_mode & 07777;
    }
  }

  // An empty temporary path means that the target is written in place, so a writer is given the
  // path as the caller passed it.
  std::string path() const { return file.temporaryPath().empty() ? given : file.temporaryPath(); }

  void write(const py::bytes& data) {
    // Copied while the GIL is still held, so that the write can go on without it. The length is
    // passed along with the data, so NUL bytes are written like any others.
    const std::string text = data;
    std::string error;
    bool written = false;
    {
      // A FIFO's reader may be a thread of this interpreter.
      py::gil_scoped_release release;
      written = file.write(text.data(), text.size(), error);
    }
    if (!written) {
      raiseCannotWrite(given, error);
    }
  }

  void commit() {
    // A second commit, or one after discard(), ends here with an OSError.
    if (!file.isOpen()) {
      raiseCannotWrite(given, "the file is not open");
    }
    std::string error;
    bool committed = false;
    {
      py::gil_scoped_release release;
      // The check has to come first: once commit has renamed the temporary file, nothing is left
      // at its path to compare. If the check fails, commit is not tried.
      committed = adoptReplacedTemporary(error) && file.commit(error);
    }
    if (!committed) {
      // Must precede the raise, which does not return. After a failed commit the temporary file is
      // thus removed and the object cannot be committed again.
      file.discard();
      raiseCannotWrite(given, error);
    }
  }

  void discard() { file.discard(); }

  bool isOpen() const { return file.isOpen(); }
  // Tells about an open file only: after commit() or discard() it is false even for a device.
  bool direct() const { return file.isOpen() && file.temporaryPath().empty(); }
  const std::string& target() const { return file.targetPath(); }

private:
  // A writer that replaced the temporary file instead of writing into it (unlinked and made it
  // anew) gave it the default mode: the mode meant for the target is put back, and the new
  // file synced, since commit() syncs the one this object holds open.
  bool adoptReplacedTemporary(std::string& error) const {
    const std::string& temporary = file.temporaryPath();
    // A target written in place has no temporary file that a writer could have replaced.
    if (temporary.empty()) {
      return true;
    }
    struct stat info {};
    // The writer deleted the file and put nothing in its place, so there is nothing to rename;
    // commit() reports this.
    if (::stat(temporary.c_str(), &info) != 0) {
      error = "the writer removed the temporary file '" + temporary + "'";
      return false;
    }
    // The same inode means the writer wrote into the file this object holds open, so its mode and
    // the sync in commit() still apply. A new file cannot have been given the same number, because
    // an inode in use by an open file is not reused.
    if (info.st_ino == inode) {
      return true;
    }
    ::chmod(temporary.c_str(), mode);
    // The descriptor is opened for the fsync alone, so read access is enough; O_CLOEXEC keeps it
    // out of any program started meanwhile.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
    }
    return true;
  }

  atomicFile file;
  // The target as the caller wrote it, used in the error messages; target() gives the path after
  // links have been followed.
  std::string given;
  // The temporary file's inode and permission bits at opening. They are not read for a target
  // written in place, where adoptReplacedTemporary returns first.
  ino_t inode = 0;
  mode_t mode = 0;
};

// Asks atomicFile itself, so the rules are not repeated here, and reports a refusal in the same
// words as outputFile does.
void checkOutput(const std::string& target) {
  std::string error;
  if (!atomicFile::check(target, error)) {
    raiseCannotWrite(target, error);
  }
}

constexpr const char* outputFileDoc = R"doc(
One output file, written in full or not at all by the programs' atomic writer: a temporary
file beside the target (``path``), renamed over it by ``commit()``; the target itself when it
is a device or a FIFO. Symbolic links are followed, an existing file's mode is kept (a new one
gets 0666 less the umask), a read-only file, a folder, a missing folder and a path holding a
NUL byte are refused with OSError. ``discard()`` (or the object's end) removes the temporary
file; so do SIGTERM, SIGHUP, SIGQUIT and SIGABRT when Python leaves them at their default.
Use ``twistmap._output.atomic_path`` rather than this.
)doc";

constexpr const char* checkOutputDoc = R"doc(
Raises OSError when target could not be written by ``outputFile`` (the same rules, and that
its folder exists and is writable); creates nothing.
)doc";

constexpr const char* sameOutputTargetDoc = R"doc(
Whether writing to paths a and b would write the same file: the same device and inode when
either exists (through any link; a character device is never the same as anything), else the
same name in the same folder after following links.
)doc";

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

// outputFile has pybind11's default holder, so the Python object owns it alone, and its atomicFile
// ends with it. The properties call their methods on each access, so is_open and direct follow the
// state of the file.
void addIo(py::module_& m) {
  py::class_<outputFile>(m, "outputFile", outputFileDoc)
      .def(py::init<const std::string&>(), py::arg("target"))
      .def_property_readonly("path", &outputFile::path,
                             "where a writer puts the bytes: the temporary file or the target")
      .def_property_readonly("target", &outputFile::target, "the target after following links")
      .def_property_readonly("direct", &outputFile::direct,
                             "True when the target (a device or a FIFO) is written in place")
      .def_property_readonly("is_open", &outputFile::isOpen, "neither committed nor discarded")
      .def("write", &outputFile::write, py::arg("data"), "appends bytes to the file")
      .def("commit", &outputFile::commit, "makes the written bytes the target's; OSError")
      .def("discard", &outputFile::discard, "removes the temporary file");
  m.def("checkOutput", &checkOutput, checkOutputDoc, py::arg("target"));
  m.def(
      "usableMemory",
      [] {
        const memoryLimit limit = usableMemory();
        return py::make_tuple(limit.bytes, limit.source);
      },
      "(bytes, source): the memory this process can expect to allocate, as the programs' size "
      "check finds it, and the limit that sets it (\"physical memory\", \"address-space "
      "limit\", ...); (0, \"\") when none is known.");
  m.def("formatBytes", &formatBytes, py::arg("bytes"), "a byte count as the programs print it");
  m.def("sameOutputTarget", &namesSameTarget, sameOutputTargetDoc, py::arg("a"), py::arg("b"));
  m.def("mapLayoutSizes", &layoutSizes, layoutDoc, py::arg("kind"));
  m.def("mapColumns", &mapColumns, mapColumnsDoc, py::arg("records"), py::arg("kind"));
  // The default of 6 significant digits is also the default precision of C++ streams.
  m.def("writeMap", &writeMap, writeMapDoc, py::arg("path"), py::arg("records"), py::arg("kind"),
        py::arg("precision") = 6);
  m.def("readComponentTable", &readTable, readTableDoc, py::arg("path"), py::arg("label"),
        py::arg("nx"), py::arg("ny"));
}
