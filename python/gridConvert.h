// The one place where numpy arrays meet the engines' tables. Python holds images of shape
// (ny, nx) indexed [j, i] (FITS and numpy order, x fastest in memory); the engines hold nx rows of
// ny values read table[i][j], and records in footpoint order, (i, j) at i * ny + j. Nothing else
// in the binding transposes or reorders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "coords/coordKit.h"

namespace gridConvert {

namespace py = pybind11;

/// A C-contiguous float64 array; pybind11 converts anything else (another dtype, a strided view)
/// into a fresh one before the call.
using imageArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// The table of an (ny, nx) image: table[i][j] = image[j, i]. Throws std::invalid_argument
/// naming the argument unless the image is two-dimensional with the given shape.
inline componentTable tableFromImage(const imageArray& image, const std::string& name, int nx,
                                     int ny) {
  if (image.ndim() != 2 || image.shape(0) != ny || image.shape(1) != nx) {
    std::string shape;
    for (py::ssize_t k = 0; k < image.ndim(); k++) {
      shape += (k ? ", " : "") + std::to_string(image.shape(k));
    }
    throw std::invalid_argument(name + " has shape (" + shape + "), not (" + std::to_string(ny) +
                                ", " + std::to_string(nx) + ")");
  }
  const double* data = image.data();
  componentTable table(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny)));
  for (size_t j = 0; j < static_cast<size_t>(ny); j++) {
    for (size_t i = 0; i < static_cast<size_t>(nx); i++) {
      table[i][j] = data[j * static_cast<size_t>(nx) + i];
    }
  }
  return table;
}

/// The (ny, nx) image of a table of nx rows of ny values.
inline imageArray imageFromTable(const componentTable& table) {
  const size_t nx = table.size();
  const size_t ny = nx ? table[0].size() : 0;
  imageArray image({static_cast<py::ssize_t>(ny), static_cast<py::ssize_t>(nx)});
  double* data = image.mutable_data();
  for (size_t i = 0; i < nx; i++) {
    for (size_t j = 0; j < ny; j++) {
      data[j * nx + i] = table[i][j];
    }
  }
  return image;
}

/// Records of width doubles in footpoint order ((i, j) at i * ny + j) as a (width, ny, nx) array:
/// entry k of footpoint (i, j) at [k, j, i].
inline imageArray imagesFromRecords(const double* records, int width, int nx, int ny) {
  const size_t w = static_cast<size_t>(width);
  const size_t x = static_cast<size_t>(nx);
  const size_t y = static_cast<size_t>(ny);
  imageArray images({static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(ny),
                     static_cast<py::ssize_t>(nx)});
  double* data = images.mutable_data();
  for (size_t i = 0; i < x; i++) {
    for (size_t j = 0; j < y; j++) {
      const double* record = records + (i * y + j) * w;
      for (size_t k = 0; k < w; k++) {
        data[(k * y + j) * x + i] = record[k];
      }
    }
  }
  return images;
}

/// The inverse of imagesFromRecords: a (width, ny, nx) array back to records in footpoint order.
/// Throws std::invalid_argument naming the argument unless the array is three-dimensional with
/// width entries.
inline std::vector<double> recordsFromImages(const imageArray& images, int width,
                                             const std::string& name) {
  if (images.ndim() != 3 || images.shape(0) != width) {
    throw std::invalid_argument(name + " must have shape (" + std::to_string(width) +
                                ", ny, nx), not " + std::to_string(images.ndim()) +
                                " dimensions of which the first is " +
                                std::to_string(images.ndim() ? images.shape(0) : 0));
  }
  const size_t w     = static_cast<size_t>(width);
  const size_t y     = static_cast<size_t>(images.shape(1));
  const size_t x     = static_cast<size_t>(images.shape(2));
  const double* data = images.data();
  std::vector<double> records(w * x * y);
  for (size_t i = 0; i < x; i++) {
    for (size_t j = 0; j < y; j++) {
      double* record = records.data() + (i * y + j) * w;
      for (size_t k = 0; k < w; k++) {
        record[k] = data[(k * y + j) * x + i];
      }
    }
  }
  return records;
}

} // namespace gridConvert
