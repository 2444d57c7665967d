#pragma once
// The options of one module: whether and how failures are captured, shown, logged
// and delivered, and the texts the user sees.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "capture/options/DefaultTexts.h"
#include "capture/options/ExceptionFilters.h"
#include "platform/Modules.h"
#include "capture/options/OptionTypes.h"

namespace dz {

inline constexpr const char* DefaultMailSender = "didazizez@localhost";
extern const char* const DefaultWebPageTemplate;

// The option fields with their types and defaults, in declaration order, in three
// runs around the fields that have no plain setter (owner, filters, texts).
// X(type, name, default, virtual-or-nothing)
#define DZ_OPTIONS_BEFORE_OWNER(X)                                                   \
  X(std::string, MailSender, DefaultMailSender, )                                   \
  X(std::string, MailServer, "", )                                                  \
  X(std::uint16_t, MailServerPort, 25, )                                            \
  X(std::string, MailServerUser, "", )                                              \
  X(std::string, MailServerPassword, "", )                                          \
  X(std::string, ProxyServer, "", )                                                 \
  X(std::uint16_t, ProxyServerPort, 8080, )                                         \
  X(std::string, ProxyServerUser, "", )                                             \
  X(std::string, ProxyServerPassword, "", )                                         \
  X(std::string, BugTrackerUser, "", )                                              \
  X(std::string, BugTrackerPassword, "", )                                          \
  X(std::string, BugTrackerAssignee, "", )                                          \
  X(std::string, BugTrackerProject, "", )                                           \
  X(std::string, BugTrackerCategory, "", )                                          \
  X(std::string, BugTrackerAccountId, "", )                                         \
  X(std::string, ArchivePassword, "", )                                             \
  X(std::string, PreBuildCommand, "", )                                             \
  X(std::string, PostBuildCommand, "", )                                            \
  X(std::string, FailedBuildCommand, "", )                                          \
  X(TBuildFlags, BuildFlags, TBuildFlags(1), )                                      \
  X(TExitAction, ExitButtonAction, TExitAction::Restart, )                          \
  X(bool, FreezeWatch, false, virtual)                                              \
  X(std::int32_t, FreezeSeconds, 60, )

#define DZ_OPTIONS_BEFORE_FILTERS(X)                                                 \
  X(TReportFields, ReportFields, TReportFields(TReportFields::Mask), )              \
  X(TDialogKind, DialogKind, TDialogKind::Classic, )

#define DZ_OPTIONS_AFTER_TEXTS(X)                                                    \
  X(std::string, TextsLanguage, "English", )                                        \
  X(bool, LogEnabled, false, )                                                      \
  X(bool, FiltersEnabled, true, )                                                   \
  X(bool, AppendReportToBody, false, )                                              \
  X(bool, WriteLogFile, true, )                                                     \
  X(TLogFileOptions, LogFileOptions, DefaultLogFileOptions, )                       \
  X(TDeliveryOptions, DeliveryOptions, DefaultDeliveryOptions, )                    \
  X(TDetailsPage, FirstDetailsPage, TDetailsPage::General, )                        \
  X(std::int32_t, LogMaxEntries, 32, )                                              \
  X(std::int32_t, ErrorsBeforeExitButton, 3, )                                      \
  X(std::string, LogFilePath, "", )                                                 \
  X(std::string, MailRecipients, "", )                                              \
  X(std::string, MailSubject, "", )                                                 \
  X(std::string, MailBody, "", )                                                    \
  X(TMailDelivery, MailDelivery, TMailDelivery::None, )                             \
  X(TWebDelivery, WebDelivery, TWebDelivery::None, )                                \
  X(std::string, ExtraAttachments, "", )                                            \
  X(TDialogOptions, DialogOptions, DefaultDialogOptions, )                          \
  X(std::int32_t, DialogAutoCloseSeconds, 0, )                                      \
  X(std::string, SupportPageAddress, "", )                                          \
  X(std::string, WebPageTemplate, DefaultWebPageTemplate, )                         \
  X(TExitAction, CrashBurstAction, TExitAction::Restart, )                          \
  X(std::int32_t, CrashBurstCount, 10, )                                            \
  X(std::int32_t, CrashBurstMinutes, 1, )                                           \
  X(TStackOptions, StackOptions, DefaultStackOptions, )                             \
  X(THandlingOptions, HandlingOptions, DefaultHandlingOptions, )                    \
  X(TLeakOptions, LeakOptions, DefaultLeakOptions, )                                \
  X(std::string, WebAddress, "", )                                                  \
  X(std::uint32_t, WebPortNumber, 0, )                                              \
  X(std::string, WebUserPassword, "", )                                             \
  X(std::string, WebUser, "", )                                                     \
  X(std::string, UserStepsText, "", )                                               \
  X(bool, CaptureEnabled, true, virtual)

// Raised when an options file cannot be created, opened or written.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by Assign with no source.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVaviroModuleOptions {
 public:
  // Looks the module up by name among the loaded objects (no handle when the name
  // is empty or the module is not loaded) and takes the defaults.
  explicit TVaviroModuleOptions(const std::string& moduleName);
  virtual ~TVaviroModuleOptions() = default;
  TVaviroModuleOptions(const TVaviroModuleOptions&) = delete;
  TVaviroModuleOptions& operator=(const TVaviroModuleOptions&) = delete;

#define DZ_ACCESSORS(type, name, def, virt)            \
  const type& name() const { return name##_; }          \
  virt void Set##name(const type& value);
  DZ_OPTIONS_BEFORE_OWNER(DZ_ACCESSORS)
  DZ_OPTIONS_BEFORE_FILTERS(DZ_ACCESSORS)
  DZ_OPTIONS_AFTER_TEXTS(DZ_ACCESSORS)
#undef DZ_ACCESSORS

  // Slot-ordered operations.
  virtual void Assign(const TVaviroModuleOptions* source);
  virtual void SetDefaults();
  virtual void SaveToStream(std::ostream& stream) const;
  virtual void SaveToFile(const std::string& fileName) const;
  virtual void LoadFromStream(std::istream& stream);
  virtual void LoadFromFile(const std::string& fileName);
  virtual void Changed() {}
  virtual void Reload() {}

  void BeginUpdate() { ++UpdateDepth_; }
  void EndUpdate() { --UpdateDepth_; }
  // Calls Changed when no bulk change is open and these are the crash reporter's own options.
  void Notify();
  std::int32_t UpdateDepth() const { return UpdateDepth_; }

  // How long a failing thread waits for its report before it ends the process anyway
  // (seconds, 0 for no limit): without a dialog a report takes well under a second;
  // with one, a person answers. Not part of the stream: the INI form's [Limits]
  // section, carried in a module's .dzlimits section.
  std::int32_t ReportWaitSeconds() const { return ReportWaitSeconds_; }
  std::int32_t DialogWaitSeconds() const { return DialogWaitSeconds_; }
  void SetReportWaitSeconds(std::int32_t seconds) { ReportWaitSeconds_ = seconds; }
  void SetDialogWaitSeconds(std::int32_t seconds) { DialogWaitSeconds_ = seconds; }
  // Whether a report that could not be delivered waits in a queue beside the log for the
  // program's next start (on by default). An option of this platform, in [Limits] too.
  bool QueueFailedReports() const { return QueueFailedReports_; }
  void SetQueueFailedReports(bool queue) { QueueFailedReports_ = queue; }
  // Certificates (PEM) trusted besides the system's authorities when a mail or web server
  // is reached over TLS; empty for none. An option of this platform, in [Limits] too.
  const std::string& WebTrustedCAFile() const { return WebTrustedCAFile_; }
  void SetWebTrustedCAFile(const std::string& file) { WebTrustedCAFile_ = file; }
  // The limit that applies with this options' dialog kind.
  std::int32_t FailingThreadWaitSeconds() const;
  // Bounds of the network peers a delivery meets, so that none holds or grows a failing
  // program; options of this platform, in [Limits] too. DeliverySeconds: how long one
  // report's delivery may take in all (every channel, connection, reply and page of its
  // mail, upload or tracker submission). ReplyBytes: the longest mail server reply taken. BodyBytes: the
  // longest web answer kept. QueueExitSeconds: how long the program's exit waits for a
  // queued delivery still under way.
  std::int32_t DeliverySeconds() const { return DeliverySeconds_; }
  std::int32_t ReplyBytes() const { return ReplyBytes_; }
  std::int32_t BodyBytes() const { return BodyBytes_; }
  std::int32_t QueueExitSeconds() const { return QueueExitSeconds_; }
  void SetDeliverySeconds(std::int32_t seconds) { DeliverySeconds_ = seconds; }
  void SetReplyBytes(std::int32_t bytes) { ReplyBytes_ = bytes; }
  void SetBodyBytes(std::int32_t bytes) { BodyBytes_ = bytes; }
  void SetQueueExitSeconds(std::int32_t seconds) { QueueExitSeconds_ = seconds; }
  // The guardian: a helper process started with the program that reports a crash the
  // program cannot report itself (on by default). GuardianSeconds: how long the failing
  // thread waits for the guardian's answer before the process ends anyway. Options of
  // this platform, in [Limits] too.
  bool Guardian() const { return Guardian_; }
  std::int32_t GuardianSeconds() const { return GuardianSeconds_; }
  void SetGuardian(bool on) { Guardian_ = on; }
  void SetGuardianSeconds(std::int32_t seconds) { GuardianSeconds_ = seconds; }
  // The folder the helper programs (dzdialog, dzguard) are taken from when they are not
  // beside the program and no environment variable names one: the installed package's
  // bin folder for a program built against it. Empty: none. In [Limits] too.
  const std::string& HelperFolder() const { return HelperFolder_; }
  void SetHelperFolder(const std::string& folder) { HelperFolder_ = folder; }
  // The minidump written beside the log with each report, for debuggers and crash
  // services: none, the stacks and the memory around the failure (the default), or also
  // every writable private mapping, up to MinidumpFullBytes. In [Limits] too.
  TMinidumpKind MinidumpKind() const { return MinidumpKind_; }
  std::int64_t MinidumpFullBytes() const { return MinidumpFullBytes_; }
  void SetMinidumpKind(TMinidumpKind kind) { MinidumpKind_ = kind; }
  void SetMinidumpFullBytes(std::int64_t bytes) { MinidumpFullBytes_ = bytes; }

  const std::string& OwnerModuleName() const { return OwnerModuleName_; }
  TModuleHandle OwnerModuleHandle() const { return OwnerModuleHandle_; }
  // The processing of a failure points the working options at the failing module.
  void SetOwnerModule(const std::string& name, TModuleHandle handle);

  TVaviroExceptionsFilters& Filters() { return Filters_; }
  const TVaviroExceptionsFilters& Filters() const { return Filters_; }

  // The text with variables expanded; SetText stores it as given.
  std::string GetText(int index) const;
  void SetText(int index, const std::string& text);
  // The stored text, variables not expanded.
  const std::string& RawText(int index) const { return Texts_.at(static_cast<std::size_t>(index)); }

  // The full name of the log file for `moduleFileName` (the owner's file when empty).
  std::string LogFileName(const std::string& moduleFileName = {}) const;

  // The stream format is supplied by the options-stream code through these functions.
  using TStreamWriter = void (*)(const TVaviroModuleOptions&, std::ostream&);
  using TStreamReader = void (*)(TVaviroModuleOptions&, std::istream&);
  static void SetStreamFormat(TStreamWriter writer, TStreamReader reader);

 private:
  std::int32_t UpdateDepth_ = 0;
#define DZ_FIELD(type, name, def, virt) type name##_{};
  DZ_OPTIONS_BEFORE_OWNER(DZ_FIELD)
  std::int32_t ReportWaitSeconds_ = 30;
  bool QueueFailedReports_ = true;
  std::string WebTrustedCAFile_;
  std::int32_t DialogWaitSeconds_ = 3600;
  // Within the report limit (ReportWaitSeconds) with time to spare for the report itself.
  std::int32_t DeliverySeconds_ = 20;
  std::int32_t ReplyBytes_ = 64 * 1024;
  std::int32_t BodyBytes_ = 8 * 1024 * 1024;
  std::int32_t QueueExitSeconds_ = 3;
  bool Guardian_ = true;
  // The guardian's own bound on its report lies a little under this.
  std::int32_t GuardianSeconds_ = 25;
  std::string HelperFolder_;
  TMinidumpKind MinidumpKind_ = TMinidumpKind::Stacks;
  std::int64_t MinidumpFullBytes_ = 256ll << 20;
  std::string OwnerModuleName_;
  TModuleHandle OwnerModuleHandle_ = 0;
  DZ_OPTIONS_BEFORE_FILTERS(DZ_FIELD)
  TVaviroExceptionsFilters Filters_{*this};
  std::array<std::string, TextCount> Texts_;
  DZ_OPTIONS_AFTER_TEXTS(DZ_FIELD)
#undef DZ_FIELD

  static TStreamWriter writer_;
  static TStreamReader reader_;
};

// Holds off change notification for a scope.
class TUpdateScope {
 public:
  explicit TUpdateScope(TVaviroModuleOptions& options) : options_(options) { options_.BeginUpdate(); }
  ~TUpdateScope() { options_.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TVaviroModuleOptions& options_;
};

}  // namespace dz
