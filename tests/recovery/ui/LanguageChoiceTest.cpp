// The language a string is shown in, for the platform languages a setup page can store and for
// variables no setup page should have stored.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "StringTestFixture.h"
#include "recovery/ui/LanguageChoice.h"
#include "recovery/ui/StringPackageData.h"

namespace {

// The supported-language string of every package list of the driver.
std::string PackageLanguages() {
  // Joins the tags with semicolons, in the form "en-US;fr-FR". The order of the array must be
  // kept, because the first tag is the fallback and the first match wins among tags of one
  // language.
  std::string Joined;
  for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
    Joined += (Joined.empty() ? "" : ";") + std::string(Tag);
  }
  return Joined;
}

// One stored variable and one explicit language, with the tag that must be chosen from the package
// languages.
struct ChoiceCase {
  const char *Name;
  std::vector<UINT8> PlatformLang; // empty: no variable
  const char *Language;            // the explicit language, or null
  const char *Chosen;
};

void PrintTo(const ChoiceCase &Case, std::ostream *Out) { *Out << Case.Name; }

// The bytes of a well-formed variable, terminator included: "fr" becomes three bytes.
std::vector<UINT8> Stored(const std::string &Tag) {
  std::vector<UINT8> Bytes(Tag.begin(), Tag.end());
  Bytes.push_back(0);
  return Bytes;
}
// The bytes as given, with no terminator added. Taking a std::string lets a value hold an embedded
// zero, provided it is built with an explicit length.
std::vector<UINT8> Raw(const std::string &Bytes) { return std::vector<UINT8>(Bytes.begin(), Bytes.end()); }

// A wanted tag is tried whole, then cut back at its last hyphen until something matches:
// "fr-FR-x-private" becomes "fr-FR-x" and then "fr-FR". "pt-BR" shrinks to "pt", which the first
// Portuguese package satisfies, while "nb-NO" shrinks to "nb", finds nothing and ends at "en-US".
// The explicit language goes through this before the platform's.
const ChoiceCase Cases[] = {
    {"no platform language", {}, nullptr, "en-US"},
    {"exact tag", Stored("fr-FR"), nullptr, "fr-FR"},
    {"primary language only", Stored("fr"), nullptr, "fr-FR"},
    {"region the list lacks, cut back to the language", Stored("pt-BR"), nullptr, "pt-PT"},
    {"ja-JP reaches the ja-JA package", Stored("ja-JP"), nullptr, "ja-JA"},
    {"sv-SE reaches the sv-SV package", Stored("sv-SE"), nullptr, "sv-SV"},
    {"nb-NO matches nothing and falls to the first language", Stored("nb-NO"), nullptr, "en-US"},
    {"de-CH reaches de-DE", Stored("de-CH"), nullptr, "de-DE"},
    {"Chinese without a region takes the first Chinese package", Stored("zh"), nullptr, "zh-CN"},
    {"traditional Chinese", Stored("zh-TW"), nullptr, "zh-TW"},
    {"only the first of several tags counts", Stored("ru-RU;fr-FR"), nullptr, "ru-RU"},
    {"unknown language", Stored("xx-YY"), nullptr, "en-US"},
    {"longer tag cut back one subtag at a time", Stored("fr-FR-x-private"), nullptr, "fr-FR"},
    {"value stored without its terminator", Raw("fi-FI"), nullptr, "fi-FI"},
    {"short value without terminator", Raw("it"), nullptr, "it-IT"},
    {"bytes after an embedded terminator are ignored", Raw(std::string("nl\0de-DE", 8)), nullptr, "nl-BE"},
    {"value of only a terminator", Raw(std::string(1, '\0')), nullptr, "en-US"},
    {"value of only a separator", Stored(";"), nullptr, "en-US"},
    {"explicit language wins over the platform's", Stored("fr-FR"), "en-US", "en-US"},
    {"explicit language cut back", Stored("fr-FR"), "es-MX", "es-ES"},
    {"empty explicit language is no language", Stored("fr-FR"), "", "fr-FR"},
    {"unknown explicit language falls to the platform's", Stored("fr-FR"), "xx", "fr-FR"},
};

class LanguageChoiceTest : public StringTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(LanguageChoiceTest, ChoosesTheTagTheRuleSelects) {
  const ChoiceCase &Case = GetParam();
  // An empty vector means that the variable is not created at all. The value of a lone terminator
  // holds one byte, so it is stored and tests a different path.
  if (!Case.PlatformLang.empty()) {
    SetPlatformLanguageBytes(Case.PlatformLang);
  }
  EXPECT_EQ(TakeAscii(ChooseLanguage(PackageLanguages().c_str(), Case.Language)), Case.Chosen);
}

INSTANTIATE_TEST_SUITE_P(PlatformLanguages, LanguageChoiceTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ChoiceCase> &Info) {
                           // GoogleTest accepts just letters, digits and underscores in a
                           // parameter name, so "de-CH reaches de-DE" becomes
                           // "de_CH_reaches_de_DE". Two case names that differ merely in
                           // punctuation would collide.
                           std::string Name;
                           for (const char *Char = Info.param.Name; *Char != '\0'; Char++) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char may hold.
                             Name += std::isalnum(static_cast<unsigned char>(*Char)) ? *Char : '_';
                           }
                           return Name;
                         });

} // namespace
