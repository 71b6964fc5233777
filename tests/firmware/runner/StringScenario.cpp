// The strings scenario: the driver's three compiled package lists go into OVMF's own HII database,
// whose parser nobody here wrote, and come back language by language as the string files hold
// them; the run-time change of the failure-reason string goes through OVMF's SetString.
#include "RecoveryPackageLists.h"
#include "Scenario.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "recovery/ui/RecoveryStrings.h"

namespace {

// Texts as the translators wrote them, one per script the lists carry.
struct KnownText {
  // Language tag as the string packages spell it.
  const CHAR8 *Language;
  EFI_STRING_ID Id;
  // The whole string is compared, line breaks included, so a changed translation must be changed
  // here too.
  const CHAR16 *Text;
};

// The failure reason is still a single space at this point. CheckAppendReachesEveryLanguage
// overwrites it in every language, so these texts must be compared before that step.
constexpr KnownText KNOWN_TEXTS[] = {
    {"en-US", STR_DOWNLOAD_RETRIES_EXHAUSTED,
     u"Multiple attempts to download files from the network have failed."
     u"\r\n\r\nThe system must restart before attempting the recovery again."},
    {"fr-FR", STR_RETRY_NOW, u"Réessayer maintenant"},
    {"ja-JA", STR_CANCEL, u"キャンセル"},
    {"ja-JA", STR_FAILURE_REASON, u" "},
    {"ru-RU", STR_INTERNAL_ERROR, u"Внутренняя ошибка KX - %08lx"},
    {"zh-TW", STR_LANGUAGE_NAME, u"繁體中文"},
};

// The handles are dropped on purpose of later lookup by GUID: the lists stay registered, and the
// following steps find them with HiiFindPackageList. The first failure ends the step and leaves
// the remaining lists unregistered.
VOID CheckListsRegister(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  for (const RecoveryPackageList &List : RECOVERY_PACKAGE_LISTS) {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STATUS Status = List.Register(&Handle);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, u"NewPackageList", Status);
      return;
    }
  }
}

// Every id of every list answers in every language, and each list names the fifteen languages in
// order.
VOID CheckEveryStringAnswers(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  for (const RecoveryPackageList &List : RECOVERY_PACKAGE_LISTS) {
    EFI_HII_HANDLE Handle = HiiFindPackageList(List.Guid);
    PoolPtr<CHAR8> Languages(HiiGetSupportedLanguages(Handle));
    if (!Languages) {
      Fail(Outcome, u"no languages for a list");
      return;
    }
    // Next walks through the semicolon-separated language string in step with the expected tags.
    const CHAR8 *Next = Languages.get();
    for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
      UINTN Length = AsciiStrLen(Tag);
      // A matching prefix is not enough: the tag must also end there, at a separator or at the end
      // of the string. If the list is too short, Next stands on the terminator, the comparison
      // fails first, and nothing behind the string is read.
      if (AsciiStrnCmp(Next, Tag, Length) != 0 || (Next[Length] != ';' && Next[Length] != '\0')) {
        Fail(Outcome, u"languages %a, expected %a next", Languages.get(), Tag);
        return;
      }
      // In "en-US;fr-FR" the first tag has length 5 and Next[5] is ';', so Next moves 6 to the
      // 'f'. After the last language it moves 5 and stays on the terminator instead of passing it.
      Next += Length + (Next[Length] == ';' ? 1 : 0);
      // String ids start at 1, so List.Strings is both the number of strings and the last id.
      for (EFI_STRING_ID Id = 1; Id <= List.Strings; Id++) {
        PoolPtr<CHAR16> Text(HiiGetStringInLanguage(Handle, Id, Tag));
        if (!Text) {
          Fail(Outcome, u"no string %u in %a", Id, Tag);
          return;
        }
      }
    }
  }
}

VOID CheckKnownTexts(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  EFI_HII_HANDLE Main = HiiFindPackageList(&MAIN_PACKAGE_LIST_GUID);
  for (const KnownText &Known : KNOWN_TEXTS) {
    PoolPtr<CHAR16> Text(GetString(Main, Known.Id, Known.Language));
    // A missing string is tested before the comparison, which needs a real pointer, and is printed
    // as "(none)".
    if (!Text || StrCmp(Text.get(), Known.Text) != 0) {
      Fail(Outcome, u"string %u in %a is \"%s\"", Known.Id, Known.Language, Text ? Text.get() : u"(none)");
      return;
    }
  }
}

// Changes the string for the rest of the run; nothing here puts the single space back.
VOID CheckAppendReachesEveryLanguage(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  EFI_STATUS Status = AppendToMainString(STR_FAILURE_REASON, u"Error 0x00000005");
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"AppendToMainString", Status);
    return;
  }
  EFI_HII_HANDLE Main = HiiFindPackageList(&MAIN_PACKAGE_LIST_GUID);
  for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
    PoolPtr<CHAR16> Text(HiiGetStringInLanguage(Main, STR_FAILURE_REASON, Tag));
    // The comparison is exact, so the placeholder space must be gone: " Error 0x00000005" would
    // fail. Checking every tag shows that the change did not reach just one language.
    if (!Text || StrCmp(Text.get(), u"Error 0x00000005") != 0) {
      Fail(Outcome, u"string %u in %a is \"%s\"", STR_FAILURE_REASON, Tag, Text ? Text.get() : u"(none)");
      return;
    }
  }
}

// The secure-boot list is registered and removed around each notice; OVMF must take it again.
VOID CheckRemovedListRegistersAgain(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  HiiRemovePackageList(HiiFindPackageList(&SECURE_BOOT_PACKAGE_LIST_GUID));
  // Confirms the removal first. If the old list were still there, a title read later would not
  // prove that the new registration worked.
  if (HiiFindPackageList(&SECURE_BOOT_PACKAGE_LIST_GUID) != nullptr) {
    Fail(Outcome, u"the removed list is still listed");
    return;
  }
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = RegisterSecureBootPackageList(&Handle);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"registering again", Status);
    return;
  }
  // Reads through the handle just returned, not through a lookup by GUID, so the title comes from
  // the new registration. The list stays registered when the step ends.
  PoolPtr<CHAR16> Title(GetString(Handle, STR_SECURE_BOOT_TITLE, "de-DE"));
  if (!Title || StrCmp(Title.get(), u"Sicherer Start") != 0) {
    Fail(Outcome, u"secure-boot title in de-DE is \"%s\"", Title ? Title.get() : u"(none)");
  }
}

// The order matters: the first step registers the lists that all the others read, and the known
// texts are compared before the append step changes one of them.
constexpr ScenarioStep STRING_SCENARIO[] = {
    {u"strings_lists_register", CheckListsRegister, nullptr},
    {u"strings_every_id_in_every_language", CheckEveryStringAnswers, nullptr},
    {u"strings_known_texts", CheckKnownTexts, nullptr},
    {u"strings_append_every_language", CheckAppendReachesEveryLanguage, nullptr},
    {u"strings_removed_list_registers_again", CheckRemovedListRegistersAgain, nullptr},
};

} // namespace

// The span only refers to the array, which has static storage and so outlives the call.
Span<const ScenarioStep> StringScenarioSteps() { return Span<const ScenarioStep>(STRING_SCENARIO); }
