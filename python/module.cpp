// twistmap._core: the compiled part of the twistmap package, a thin layer over the engines. The
// user API, with its checks, defaults, names and units, is the pure-Python package around it.
#include <pybind11/pybind11.h>

#include "host/hostLimits.h"
#include "python/bindings.h"

#ifndef TWIST_VERSION_TEXT
#define TWIST_VERSION_TEXT ""
#endif

PYBIND11_MODULE(_core, m) {
  m.doc()               = R"doc(
Engines of twistmap: whole-grid winding sweeps, the programs' component-table reader and their
map-file writer, and the DAVE4VM velocity fit. Arrays are (ny, nx) images indexed [j, i] (x
fastest in memory); records come back as (width, ny, nx) arrays, entry k of footpoint (i, j) at
[k, j, i]. Use the functions of the twistmap package, which check their arguments, rather than
these.
)doc";
  m.attr("__version__") = TWIST_VERSION_TEXT;
  m.attr("maxThreads")  = maxThreads;
  addSweep(m);
  addIo(m);
  addFlow(m);
  addField3d(m);
}
