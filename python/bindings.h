// The parts of the twistmap._core module, one function per source file, each adding its own
// functions and constants to the module (module.cpp calls them in turn).
#pragma once

#include <pybind11/pybind11.h>

/// The sweeps of both record kinds and the names of their methods (bindSweep.cpp).
void addSweep(pybind11::module_& m);
/// Component tables and map files: the programs' reader and writer (bindIo.cpp).
void addIo(pybind11::module_& m);
/// Velocities from two vector magnetograms, DAVE4VM (bindFlow.cpp).
void addFlow(pybind11::module_& m);
/// Gridded fields, the potential field above a magnetogram, field lines (bindField3d.cpp).
void addField3d(pybind11::module_& m);
