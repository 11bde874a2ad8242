// A private temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class tempFolder {
public:
  /// Makes a new folder under $TMPDIR (or /tmp). Throws std::runtime_error when it cannot: a
  /// test never falls back to a folder it did not make, since the destructor deletes it.
  tempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/twistXXXXXX";
    std::vector<char> chars(pattern.begin(), pattern.end());
    chars.push_back('\0');
    if (::mkdtemp(chars.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder from " + pattern + ": " +
                               std::strerror(errno));
    }
    path = chars.data();
  }
  ~tempFolder() {
    // Depth first, links not followed: only what is inside the folder goes.
    const auto removeOne = [](const char* name, const struct stat*, int, struct FTW*) {
      return std::remove(name) == 0 ? 0 : -1;
    };
    if (::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) != 0) {
      ADD_FAILURE() << "could not remove " << path;
    }
  }
  tempFolder(const tempFolder&)            = delete;
  tempFolder& operator=(const tempFolder&) = delete;

  /// The full path of a file in the folder.
  std::string file(const std::string& name) const { return path + "/" + name; }

  /// Writes text to a file of the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string full = file(name);
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

  /// The folder, made by this object (never empty).
  std::string path;
};

/// The whole content of a file ("" when it does not open).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
