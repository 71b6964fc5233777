// The string files read back independently of the string compiler, so a test can hold what the
// database answers against what the translator wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

struct UniLanguage {
  std::string Tag;
  std::u16string Name;                                         // the #langdef name, string 1
  std::map<std::string, std::vector<std::u16string>> Packages; // package -> texts of ids 2, 3, ...
};

// Reads <dir>/<Tag>.uni of the recovery string sources; fails the calling test when it cannot.
UniLanguage ReadUniLanguage(const std::string &Tag);
