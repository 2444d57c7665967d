/*
 * Declares the one-byte enumerations and typed bit sets that the crash reporter's options are
 * built from, along with the default members of each set. The numeric values matter because the
 * stored forms keep raw bits, and OptionNames.cpp must list the same values under their names.
 * Each set alias picks a width through TOptionSet, and the width decides its storage type.
 * TReportField bits are mapped to caption text indices by ReportFieldTextIndex.
 */
#pragma once
// Enumerations and option sets of the crash reporter's options. Enumerations are
// one byte; set members are bit positions.
#include <cstdint>

#include "minidump/MinidumpKind.h"

#include "capture/options/OptionSet.h"

namespace dz {

// Values must stay in step with NamesOf<TExitAction>, since an INI file names them and ParseValue
// accepts only those names.
enum class TExitAction : std::uint8_t { None = 0, Terminate = 1, Restart = 2 };

enum class TDialogKind : std::uint8_t { None = 0, MessageBox = 1, Classic = 2, Detailed = 3 };

enum class TDetailsPage : std::uint8_t { General = 0, CallStack = 1, Modules = 2, Processes = 3, Assembler = 4, Cpu = 5 };

enum class TMailDelivery : std::uint8_t { None = 0, MailClient = 1, SmtpClient = 2, SmtpDirect = 3 };

enum class TWebDelivery : std::uint8_t { None = 0, Http = 1, Https = 2, Ftp = 3, Bugzilla = 4, FogBugz = 5, Mantis = 6 };

// Six members in an 8-bit set leave bits 6 and 7 free; if set, they are still kept and written as
// Bit6 and Bit7.
enum class TLogFileOption : std::uint8_t {
  CountDuplicates = 0,
  LogUserSteps = 1,
  ResetLogOnNewVersion = 2,
  ComputerNameInLogName = 3,
  ModulesAndProcessesSections = 4,
  AssemblerAndCpuSections = 5,
};
using TLogFileOptions = TOptionSet<TLogFileOption, 8>;

// Ten members need more than 8 bits, hence the 16-bit set; bits 10 to 15 have no name.
enum class TDeliveryOption : std::uint8_t {
  ShowProgressDialog = 0,
  ShowResultMessage = 1,
  SendWholeLog = 2,
  AttachXmlCopy = 3,
  AttachScreenshot = 4,
  ScreenshotActiveWindowOnly = 5,
  AttachLastWebPage = 6,
  SendInBackground = 7,
  DateTimeInAttachmentNames = 8,
  ComputerNameInAttachmentNames = 9,
};
using TDeliveryOptions = TOptionSet<TDeliveryOption, 16>;

// Bits 0 to 9 are named, and the 16-bit set keeps bits 10 to 15 as unnamed bits.
enum class TDialogOption : std::uint8_t {
  SendReportChecked = 0,
  AttachScreenshotChecked = 1,
  ShowCopyToClipboard = 2,
  ShowDetailsButton = 3,
  StartExpanded = 4,
  StayOnTop = 5,
  OwnColours = 6,
  ShowSendOption = 7,
  ShowScreenshotOption = 8,
  ShowHelpButton = 9,
};
using TDialogOptions = TOptionSet<TDialogOption, 16>;

// Five named bits in an 8-bit set; bits 5 to 7 are unnamed.
enum class TStackOption : std::uint8_t {
  ListNameOnlyEntries = 0,
  ListNoLineEntries = 1,
  ListRunTimeThreads = 2,
  ListSystemThreads = 3,
  OldStreamMark = 4,  // set when a stream older than 6000 is read; not consulted
};
using TStackOptions = TOptionSet<TStackOption, 8>;

// CatchHandledFailures is bit 8, which is why this set is 16 bits wide.
enum class THandlingOption : std::uint8_t {
  SuspendRunTimeThreads = 0,
  KeepMainThreadRunning = 1,
  SuspendSystemThreads = 2,
  UseMainModuleOptions = 3,
  ClipboardOnDeliveryFailure = 4,
  KeepArchiveOnDeliveryFailure = 5,
  HandleSafeCallExceptions = 6,
  ChainToRunTimeHandler = 7,
  CatchHandledFailures = 8,
};
using THandlingOptions = TOptionSet<THandlingOption, 16>;

// The default leaves out only bit 0: 2 + 4 + 8 + 16 = 30.
enum class TLeakOption : std::uint8_t {
  CatchMemoryLeaks = 0,
  MergeChildLeaks = 1,
  IgnoreLibraryLeaks = 2,
  FreeLeaksAtExit = 3,
  ReportFreeErrors = 4,
};
using TLeakOptions = TOptionSet<TLeakOption, 8>;

// The sets' defaults, member by member. The stream and the INI form store the raw
// bits, so the values stay those of the original defaults (checked below).
inline constexpr TLogFileOptions DefaultLogFileOptions{TLogFileOption::ModulesAndProcessesSections,
                                                       TLogFileOption::AssemblerAndCpuSections};
// Bits 0, 4 and 6: 1 + 16 + 64 = 81.
inline constexpr TDeliveryOptions DefaultDeliveryOptions{TDeliveryOption::ShowProgressDialog, TDeliveryOption::AttachScreenshot,
                                                         TDeliveryOption::AttachLastWebPage};
// Bits 0, 1, 2, 3, 7 and 8: 1 + 2 + 4 + 8 + 128 + 256 = 399.
inline constexpr TDialogOptions DefaultDialogOptions{
    TDialogOption::SendReportChecked, TDialogOption::AttachScreenshotChecked, TDialogOption::ShowCopyToClipboard,
    TDialogOption::ShowDetailsButton, TDialogOption::ShowSendOption,          TDialogOption::ShowScreenshotOption};
// Bits 0 to 3: 1 + 2 + 4 + 8 = 15.
inline constexpr TStackOptions DefaultStackOptions{TStackOption::ListNameOnlyEntries, TStackOption::ListNoLineEntries,
                                                   TStackOption::ListRunTimeThreads, TStackOption::ListSystemThreads};
// Bits 3, 4 and 6: 8 + 16 + 64 = 88.
inline constexpr THandlingOptions DefaultHandlingOptions{THandlingOption::UseMainModuleOptions,
                                                         THandlingOption::ClipboardOnDeliveryFailure,
                                                         THandlingOption::HandleSafeCallExceptions};
inline constexpr TLeakOptions DefaultLeakOptions{TLeakOption::MergeChildLeaks, TLeakOption::IgnoreLibraryLeaks,
                                                 TLeakOption::FreeLeaksAtExit, TLeakOption::ReportFreeErrors};
// Compilation fails if a member's value or a default's membership shifts its raw bits; for
// example, the log file default is bits 4 and 5, 16 + 32 = 48.
static_assert(DefaultLogFileOptions.Raw() == 48 && DefaultDeliveryOptions.Raw() == 81 &&
              DefaultDialogOptions.Raw() == 399 && DefaultStackOptions.Raw() == 15 &&
              DefaultHandlingOptions.Raw() == 88 && DefaultLeakOptions.Raw() == 30);

// Build-time flags: carried in the stream, no member has a behaviour here.
enum class TBuildFlag : std::uint8_t {};
using TBuildFlags = TOptionSet<TBuildFlag, 8>;

// One bit per item of the report's General section; the comment names the caption's text index.
enum class TReportField : std::uint8_t {
  // Forty-eight members, so TReportFields gets 64-bit storage with the top 16 bits masked off. The
  // text indices skip one number between groups (44, 55, 61, 66, 78, 84), matching the group
  // offsets in ReportFieldTextIndex.
  AppStartDate = 0,        // 38
  AppName = 1,             // 39
  AppVersion = 2,          // 40
  AppParameters = 3,       // 41
  AppCompilationDate = 4,  // 42
  AppUpTime = 5,           // 43
  ExcDate = 6,             // 45
  ExcAddress = 7,          // 46
  ExcModuleName = 8,       // 47
  ExcModuleVersion = 9,    // 48
  ExcType = 10,            // 49
  ExcMessage = 11,         // 50
  ExcId = 12,              // 51
  ExcCount = 13,           // 52
  ExcStatus = 14,          // 53
  ExcNote = 15,            // 54
  UserId = 16,             // 56
  UserName = 17,           // 57
  UserEmail = 18,          // 58
  // Bit order and text order cross here: Privileges is bit 19 but text 60, and Company is bit 20
  // but text 59, which is why ReportFieldTextIndex handles each of them apart.
  UserPrivileges = 19,     // 60
  UserCompany = 20,        // 59
  FormClass = 21,          // 62
  FormText = 22,           // 63
  ControlClass = 23,       // 64
  ControlText = 24,        // 65
  CompName = 25,           // 67
  CompTotalMemory = 26,    // 68
  CompFreeMemory = 27,     // 69
  CompTotalDisk = 28,      // 70
  CompFreeDisk = 29,       // 71
  CompSystemUpTime = 30,   // 72
  CompProcessor = 31,      // 73
  CompDisplayMode = 32,    // 74
  CompDisplayDpi = 33,     // 75
  CompVideoCard = 34,      // 76
  CompPrinter = 35,        // 77
  OsType = 36,             // 79
  OsBuild = 37,            // 80
  OsUpdate = 38,           // 81
  OsLanguage = 39,         // 82
  OsCharset = 40,          // 83
  NetIpAddress = 41,       // 85
  NetSubmask = 42,         // 86
  NetGateway = 43,         // 87
  NetDns1 = 44,            // 88
  NetDns2 = 45,            // 89
  NetDhcp = 46,            // 90
  CustomInformation = 47,  // 91
};
using TReportFields = TOptionSet<TReportField, 48>;

// The caption text index of a report field's item.
int ReportFieldTextIndex(TReportField field);

// Exception filters.
enum class TFilterScope : std::uint8_t { Any = 0, Handled = 1, Unhandled = 2 };
// Unlike TDialogKind, this enumeration puts Default at 1, so MessageBox, Classic and Detailed sit
// one higher (2, 3, 4 against 1, 2, 3). Converting between the two cannot be a plain cast.
enum class TFilterDialog : std::uint8_t { None = 0, Default = 1, MessageBox = 2, Classic = 3, Detailed = 4 };
enum class TFilterHandler : std::uint8_t { Ignore = 0, RunTime = 1, Reporter = 2 };

}  // namespace dz
