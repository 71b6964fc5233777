/*
 * Reads a .uni file line by line with three patterns and collects the texts as UTF-16. Quoted text
 * is unescaped while still UTF-8 and converted afterwards. A #package line decides where the
 * strings after it are filed, so the order of lines sets both package and id. Lines that match no
 * pattern are skipped.
 */
#include "UniSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

std::u16string Utf8ToUtf16(const std::string &Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    size_t Extra = Lead < 0x80 ? 0 : Lead < 0xE0 ? 1 : Lead < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload: for C3 A9 it is 0x1F, leaving 3, and (3 << 6) | 0x29
    // gives U+00E9.
    char32_t Code = Extra == 0 ? Lead : Lead & (0x3F >> Extra);
    for (size_t Next = 1; Next <= Extra; Next++) {
      Code = (Code << 6) | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
    }
    Out.push_back(static_cast<char16_t>(Code));
    Index += Extra + 1;
  }
  return Out;
}

std::string Unescape(const std::string &Quoted) {
  std::string Out;
  for (size_t Index = 0; Index < Quoted.size(); Index++) {
    if (Quoted[Index] != '\\') {
      Out.push_back(Quoted[Index]);
      continue;
    }
    // The patterns accept a backslash only with a character after it, so this step stays inside
    // the text.
    char Escape = Quoted[++Index];
    Out.push_back(Escape == 'r' ? '\r' : Escape == 'n' ? '\n' : Escape == 't' ? '\t' : Escape);
  }
  return Out;
}

} // namespace

UniLanguage ReadUniLanguage(const std::string &Tag) {
  UniLanguage Language;
  Language.Tag = Tag;
  std::ifstream File(std::string(KX_RECOVERY_STRINGS_DIR) + "/" + Tag + ".uni");
  EXPECT_TRUE(File) << "no string file for " << Tag;
  const std::regex LangDef(R"(^#langdef\s+(\S+)\s+"((?:[^"\\]|\\.)*)\"\s*$)");
  const std::regex Package(R"(^#package\s+(\w+)\s*$)");
  const std::regex String(R"(^#string\s+\w+\s+#language\s+(\S+)\s+"((?:[^"\\]|\\.)*)\"\s*$)");
  std::string Line, Current;
  std::smatch Match;
  while (std::getline(File, Line)) {
    if (std::regex_match(Line, Match, LangDef)) {
      Language.Name = Utf8ToUtf16(Unescape(Match[2]));
    } else if (std::regex_match(Line, Match, Package)) {
      Current = Match[1];
    } else if (std::regex_match(Line, Match, String)) {
      EXPECT_EQ(Match[1], Tag);
      Language.Packages[Current].push_back(Utf8ToUtf16(Unescape(Match[2])));
    }
  }
  return Language;
}
