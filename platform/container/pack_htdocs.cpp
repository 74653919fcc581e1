// Packs a page folder into an encrypted container:
//   vyk_pack_htdocs <folder> <container file> <password>
// Every regular file below the folder becomes an entry named by its relative path
// ("webroot/login.vsp"); hidden files and editor backups are left out. The container is
// written beside the target, read back and checked, then moved into place.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/container/container.h"

namespace fs = std::filesystem;
using platform::container::Container;

namespace {

bool Skipped(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && (s.front() == '.' || s.back() == '~')) return true;
  }
  return false;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vyk_pack_htdocs <folder> <container file> <password>\n";
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    const fs::path target = argv[2];
    const std::string password = argv[3];
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      const fs::path relative = entry.path().lexically_relative(folder);
      if (Skipped(relative)) continue;
      const std::string name = relative.generic_string();
      if (!Container::NormalizePath(name)) throw std::runtime_error("unusable file name " + name);
      files.emplace_back(name, ReadFile(entry.path()));
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no files in " + folder.string());

    const fs::path temp = target.string() + ".tmp";
    fs::remove(temp);
    Container::Create(temp.string(), password)->WriteAll(files);
    {
      auto check = Container::Open(temp.string(), password);
      for (const auto& [name, data] : files)
        if (check->Read(name) != data) throw std::runtime_error("read-back mismatch for " + name);
    }
    fs::rename(temp, target);
    std::cout << "vyk_pack_htdocs: " << files.size() << " files into " << target.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vyk_pack_htdocs: " << e.what() << "\n";
    return 1;
  }
}
