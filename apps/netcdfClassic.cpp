/*
 * Collects dimensions, global attributes and variables through the add methods, then serializes
 * them in bytes(). Nothing is laid out before that call, so the cost and the size errors appear
 * there. Variables refer to dimensions by the ids addDimension returned, which are positions in
 * dims. The put helpers append to one growing string whose length doubles as the file offset.
 */
#include "apps/netcdfClassic.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint32_t ncDimension = 10, ncVariable = 11, ncAttribute = 12;
constexpr uint32_t ncChar = 2, ncInt = 4, ncDouble = 6;

// Shifting from the top byte down gives big-endian output on a host of either byte order:
// 0x01020304 becomes the bytes 01 02 03 04.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) {
    out.push_back(static_cast<char>((v >> s) & 0xff));
  }
}

void put64(std::string& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) {
    out.push_back(static_cast<char>((v >> s) & 0xff));
  }
}

// Aligns the whole string, not just the last field. That works because the output starts at file
// offset 0.
void pad(std::string& out) {
  while (out.size() % 4 != 0) {
    out.push_back('\0');
  }
}

// The length written is the unpadded one: "units" gives 5, its five letters and three zero bytes.
void putName(std::string& out, const std::string& name) {
  put32(out, static_cast<uint32_t>(name.size()));
  out += name;
  pad(out);
}

void putAttributes(std::string& out, const std::vector<std::pair<std::string, std::string>>& a) {
  // An empty list is two zero words, a zero tag and a zero count, instead of the attribute tag
  // with count 0.
  if (a.empty()) {
    put32(out, 0);
    put32(out, 0);
    return;
  }
  put32(out, ncAttribute);
  put32(out, static_cast<uint32_t>(a.size()));
  for (const auto& [name, text] : a) {
    putName(out, name);
    put32(out, ncChar);
    put32(out, static_cast<uint32_t>(text.size()));
    out += text;
    pad(out);
  }
}

} // namespace

int netcdfClassic::addDimension(const std::string& name, size_t length) {
  dims.emplace_back(name, length);
  return static_cast<int>(dims.size()) - 1;
}

void netcdfClassic::addGlobal(const std::string& name, const std::string& text) {
  globals.emplace_back(name, text);
}

// The values must number the product of the dimension lengths: bytes() derives the declared size
// from the dimensions but the next variable's offset from the values held.
void netcdfClassic::addDoubles(const std::string& name, const std::vector<int>& dimensions,
                               std::vector<double> values, const std::string& units,
                               const std::string& longName) {
  variable v;
  v.name       = name;
  v.dimensions = dimensions;
  v.type       = ncDouble;
  v.doubles    = std::move(values);
  if (!units.empty()) {
    v.attributes.emplace_back("units", units);
  }
  v.attributes.emplace_back("long_name", longName);
  vars.push_back(std::move(v));
}

void netcdfClassic::addInts(const std::string& name, const std::vector<int>& dimensions,
                            std::vector<int> values, const std::string& longName) {
  variable v;
  v.name       = name;
  v.dimensions = dimensions;
  v.type       = ncInt;
  v.ints       = std::move(values);
  v.attributes.emplace_back("long_name", longName);
  vars.push_back(std::move(v));
}

std::string netcdfClassic::bytes() const {
  // The header twice: once to learn its size (offsets are 4 bytes, so their values do not
  // change it), once with the data offsets filled in.
  std::vector<uint32_t> begins(vars.size(), 0);
  std::string header;
  for (int pass = 0; pass < 2; pass++) {
    header = "CDF";
    header.push_back('\1');
    put32(header, 0); // no record dimension
    put32(header, dims.empty() ? 0 : ncDimension);
    put32(header, static_cast<uint32_t>(dims.size()));
    for (const auto& [name, length] : dims) {
      putName(header, name);
      put32(header, static_cast<uint32_t>(length));
    }
    putAttributes(header, globals);
    put32(header, vars.empty() ? 0 : ncVariable);
    put32(header, static_cast<uint32_t>(vars.size()));
    for (size_t k = 0; k < vars.size(); k++) {
      const variable& v = vars[k];
      putName(header, v.name);
      put32(header, static_cast<uint32_t>(v.dimensions.size()));
      // Starting from 1 makes a variable without dimensions a scalar of one value.
      size_t count = 1;
      for (int d : v.dimensions) {
        put32(header, static_cast<uint32_t>(d));
        count *= dims[static_cast<size_t>(d)].second;
      }
      putAttributes(header, v.attributes);
      put32(header, v.type == ncDouble ? ncDouble : ncInt);
      const uint64_t size  = count * (v.type == ncDouble ? 8u : 4u);
      const uint64_t vsize = (size + 3) / 4 * 4;
      if (vsize > 0xffffffffu) {
        throw std::length_error("a netCDF classic variable holds below 4 GiB");
      }
      put32(header, static_cast<uint32_t>(vsize));
      // Still 0 in the first pass; the second writes the offset found at the end of the first.
      put32(header, begins[k]);
    }
    // Offsets of the data, in variable order after the header.
    uint64_t at = header.size();
    for (size_t k = 0; k < vars.size(); k++) {
      const variable& v = vars[k];
      if (at > 0xffffffffu) {
        throw std::length_error("netCDF classic data must start below 4 GiB");
      }
      begins[k]          = static_cast<uint32_t>(at);
      const size_t count = v.type == ncDouble ? v.doubles.size() : v.ints.size();
      at += (count * (v.type == ncDouble ? 8u : 4u) + 3) / 4 * 4;
    }
  }
  std::string out = header;
  // The data must follow in the order of vars, the order in which the offsets were added up.
  for (const variable& v : vars) {
    if (v.type == ncDouble) {
      for (double d : v.doubles) {
        uint64_t u = 0;
        // Copying the bits into an integer lets put64 order the bytes by shifts, without
        // converting the value.
        std::memcpy(&u, &d, sizeof d);
        put64(out, u);
      }
    } else {
      for (int i : v.ints) {
        put32(out, static_cast<uint32_t>(i));
      }
    }
    pad(out);
  }
  return out;
}
