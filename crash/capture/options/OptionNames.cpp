// The names of every enumeration value and set member of OptionTypes.h, in step with it.
#include "capture/options/OptionNames.h"

namespace dz {

// Each table pairs a name with the numeric value, which must equal the enumerator's value in
// OptionTypes.h. ValueText writes the name for a value, and ParseValue maps a name back by exact,
// case-sensitive comparison, so renaming an entry stops files that use the previous name from
// parsing.
template <>
std::span<const TNamedValue> NamesOf<TExitAction>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"Terminate", 1},
      {"Restart", 2},
  };
  return names;
}

// A name may appear in several tables, such as None here and in TExitAction, because each lookup
// searches only the table of its own type.
template <>
std::span<const TNamedValue> NamesOf<TDialogKind>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"MessageBox", 1},
      {"Classic", 2},
      {"Detailed", 3},
  };
  return names;
}

// Used for the MinidumpKind line that WalkLimits and LimitsText write in the [Limits] section.
template <>
std::span<const TNamedValue> NamesOf<TMinidumpKind>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"Stacks", 1},
      {"Full", 2},
  };
  return names;
}

// Entry order does not affect lookup: the search is linear, and an enum value or name resolves to
// the first match.
template <>
std::span<const TNamedValue> NamesOf<TDetailsPage>() {
  static const TNamedValue names[] = {
      {"General", 0},
      {"CallStack", 1},
      {"Modules", 2},
      {"Processes", 3},
      {"Assembler", 4},
      {"Cpu", 5},
  };
  return names;
}

// None is 0 here, so a zero delivery value is written by name rather than as a number.
template <>
std::span<const TNamedValue> NamesOf<TMailDelivery>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"MailClient", 1},
      {"SmtpClient", 2},
      {"SmtpDirect", 3},
  };
  return names;
}

// Every value from 0 to 6 has an entry, so any valid web delivery value round-trips by name.
template <>
std::span<const TNamedValue> NamesOf<TWebDelivery>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"Http", 1},
      {"Https", 2},
      {"Ftp", 3},
      {"Bugzilla", 4},
      {"FogBugz", 5},
      {"Mantis", 6},
  };
  return names;
}

// For sets, the value is the bit position: ValueText joins the names of set bits with commas, so
// bits 4 and 5 give ModulesAndProcessesSections,AssemblerAndCpuSections.
template <>
std::span<const TNamedValue> NamesOf<TLogFileOption>() {
  static const TNamedValue names[] = {
      {"CountDuplicates", 0},
      {"LogUserSteps", 1},
      {"ResetLogOnNewVersion", 2},
      {"ComputerNameInLogName", 3},
      {"ModulesAndProcessesSections", 4},
      {"AssemblerAndCpuSections", 5},
  };
  return names;
}

// Bits 10 to 15 of the 16-bit set have no entry, so such bits are written as Bit10 and up and read
// back through the Bit prefix.
template <>
std::span<const TNamedValue> NamesOf<TDeliveryOption>() {
  static const TNamedValue names[] = {
      {"ShowProgressDialog", 0},
      {"ShowResultMessage", 1},
      {"SendWholeLog", 2},
      {"AttachXmlCopy", 3},
      {"AttachScreenshot", 4},
      {"ScreenshotActiveWindowOnly", 5},
      {"AttachLastWebPage", 6},
      {"SendInBackground", 7},
      {"DateTimeInAttachmentNames", 8},
      {"ComputerNameInAttachmentNames", 9},
  };
  return names;
}

template <>
std::span<const TNamedValue> NamesOf<TDialogOption>() {
  static const TNamedValue names[] = {
      {"SendReportChecked", 0},
      {"AttachScreenshotChecked", 1},
      {"ShowCopyToClipboard", 2},
      {"ShowDetailsButton", 3},
      {"StartExpanded", 4},
      {"StayOnTop", 5},
      {"OwnColours", 6},
      {"ShowSendOption", 7},
      {"ShowScreenshotOption", 8},
      {"ShowHelpButton", 9},
  };
  return names;
}

template <>
std::span<const TNamedValue> NamesOf<TStackOption>() {
  static const TNamedValue names[] = {
      {"ListNameOnlyEntries", 0},
      {"ListNoLineEntries", 1},
      {"ListRunTimeThreads", 2},
      {"ListSystemThreads", 3},
      {"OldStreamMark", 4},
  };
  return names;
}

// Bit 8, CatchHandledFailures, lies past the first byte of the 16-bit set.
template <>
std::span<const TNamedValue> NamesOf<THandlingOption>() {
  static const TNamedValue names[] = {
      {"SuspendRunTimeThreads", 0},
      {"KeepMainThreadRunning", 1},
      {"SuspendSystemThreads", 2},
      {"UseMainModuleOptions", 3},
      {"ClipboardOnDeliveryFailure", 4},
      {"KeepArchiveOnDeliveryFailure", 5},
      {"HandleSafeCallExceptions", 6},
      {"ChainToRunTimeHandler", 7},
      {"CatchHandledFailures", 8},
  };
  return names;
}

template <>
std::span<const TNamedValue> NamesOf<TLeakOption>() {
  static const TNamedValue names[] = {
      {"CatchMemoryLeaks", 0},
      {"MergeChildLeaks", 1},
      {"IgnoreLibraryLeaks", 2},
      {"FreeLeaksAtExit", 3},
      {"ReportFreeErrors", 4},
  };
  return names;
}

// Build flags have no named members, so the span is empty and every set bit round-trips as BitN;
// for example, raw 5 is written as Bit0,Bit2.
template <>
std::span<const TNamedValue> NamesOf<TBuildFlag>() {
  return {};
}

// Forty-eight entries, one per bit of TReportFields, whose names repeat the enumerators of
// TReportField.
template <>
std::span<const TNamedValue> NamesOf<TReportField>() {
  static const TNamedValue names[] = {
      {"AppStartDate", 0},
      {"AppName", 1},
      {"AppVersion", 2},
      {"AppParameters", 3},
      {"AppCompilationDate", 4},
      {"AppUpTime", 5},
      {"ExcDate", 6},
      {"ExcAddress", 7},
      {"ExcModuleName", 8},
      {"ExcModuleVersion", 9},
      {"ExcType", 10},
      {"ExcMessage", 11},
      {"ExcId", 12},
      {"ExcCount", 13},
      {"ExcStatus", 14},
      {"ExcNote", 15},
      {"UserId", 16},
      {"UserName", 17},
      {"UserEmail", 18},
      {"UserPrivileges", 19},
      {"UserCompany", 20},
      {"FormClass", 21},
      {"FormText", 22},
      {"ControlClass", 23},
      {"ControlText", 24},
      {"CompName", 25},
      {"CompTotalMemory", 26},
      {"CompFreeMemory", 27},
      {"CompTotalDisk", 28},
      {"CompFreeDisk", 29},
      {"CompSystemUpTime", 30},
      {"CompProcessor", 31},
      {"CompDisplayMode", 32},
      {"CompDisplayDpi", 33},
      {"CompVideoCard", 34},
      {"CompPrinter", 35},
      {"OsType", 36},
      {"OsBuild", 37},
      {"OsUpdate", 38},
      {"OsLanguage", 39},
      {"OsCharset", 40},
      {"NetIpAddress", 41},
      {"NetSubmask", 42},
      {"NetGateway", 43},
      {"NetDns1", 44},
      {"NetDns2", 45},
      {"NetDhcp", 46},
      {"CustomInformation", 47},
  };
  return names;
}

template <>
std::span<const TNamedValue> NamesOf<TFilterScope>() {
  static const TNamedValue names[] = {
      {"Any", 0},
      {"Handled", 1},
      {"Unhandled", 2},
  };
  return names;
}

// These values differ from TDialogKind's because Default takes 1, so the name MessageBox maps to 2
// here but to 1 there.
template <>
std::span<const TNamedValue> NamesOf<TFilterDialog>() {
  static const TNamedValue names[] = {
      {"None", 0},
      {"Default", 1},
      {"MessageBox", 2},
      {"Classic", 3},
      {"Detailed", 4},
  };
  return names;
}

// Ignore is 0, so a zero handler value is written by that name.
template <>
std::span<const TNamedValue> NamesOf<TFilterHandler>() {
  static const TNamedValue names[] = {
      {"Ignore", 0},
      {"RunTime", 1},
      {"Reporter", 2},
  };
  return names;
}

}  // namespace dz
