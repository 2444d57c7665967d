#pragma once
// The events offered to the program around the processing of a failure: to the
// failing module's exports, to the registered event sources, and to global handlers.
#include "platform/Export.h"
#include <functional>
#include <string>
#include <vector>

#include "capture/engine/FailureTypes.h"

namespace dz {

// Action codes of the action and error events.
enum TActionCode : int {
  acBeforeDialog = 0, acAfterDialog = 1, acBeforeLog = 2, acAfterLog = 3, acBeforeMail = 4,
  acAfterMail = 5, acBeforeWeb = 6, acAfterWeb = 7, acBeforeClose = 8,
};

using TLines = std::vector<std::string>;

// An event source the program registers by creating it; the newest is offered first.
class TDidaziZezList {
 public:
  TDidaziZezList();
  ~TDidaziZezList();
  TDidaziZezList(const TDidaziZezList&) = delete;
  TDidaziZezList& operator=(const TDidaziZezList&) = delete;

  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, bool& handle)> OnExceptionNotify;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, bool& handle)> OnHandledExceptionNotify;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, int action, bool& execute)> OnExceptionActionNotify;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, int action, bool& retry)> OnExceptionErrorNotify;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, TLines& lines)> OnCustomDataRequest;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, TLines& files)> OnAttachedFilesRequest;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, TLines& fields)> OnCustomWebFieldsRequest;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, bool& closeDialog)> OnCustomButtonClick;
  std::function<void(TDidaziZezList&, std::string& password)> OnPasswordRequest;
  std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, std::string& password)> OnPasswordRequestEx;
};

// The global handler of each event (the third place an event is offered).
struct TGlobalEvents {
  std::function<void(TVaviroExceptionRecord&, bool&)> ExceptionNotify;
  std::function<void(TVaviroExceptionRecord&, bool&)> HandledExceptionNotify;
  std::function<void(TVaviroExceptionRecord&, int, bool&)> ExceptionActionNotify;
  std::function<void(TVaviroExceptionRecord&, int, bool&)> ExceptionErrorNotify;
  std::function<void(TVaviroExceptionRecord&, TLines&)> CustomDataRequest;
  std::function<void(TVaviroExceptionRecord&, TLines&)> AttachedFilesRequest;
  std::function<void(TVaviroExceptionRecord&, TLines&)> CustomWebFieldsRequest;
  std::function<void(TVaviroExceptionRecord&, bool&)> CustomButtonClick;
  std::function<void(std::string&)> PasswordRequest;
  std::function<void(TVaviroExceptionRecord&, std::string&)> PasswordRequestEx;
};
TGlobalEvents& GlobalEvents();

// Offering an event for the failure of `record`, raised by the processing. Each runs
// on the failing thread, then repeats the duplicate check and reloads the options.
void RaiseExceptionNotify(TVaviroExceptionRecord& record, bool handled, bool& handle);
bool RaiseActionEvent(TVaviroExceptionRecord& record, int action);  // the Execute answer
bool RaiseErrorEvent(TVaviroExceptionRecord& record, int action);   // the Retry answer
void RaiseCustomDataRequest(TVaviroExceptionRecord& record, TLines& lines);
void RaiseAttachedFilesRequest(TVaviroExceptionRecord& record, TLines& files);
void RaiseCustomWebFieldsRequest(TVaviroExceptionRecord& record, TLines& fields);
bool RaiseCustomButtonClick(TVaviroExceptionRecord& record);        // the CloseDialog answer
std::string RaisePasswordRequest(TVaviroExceptionRecord* record);

// What runs after every event: the duplicate check without counting, the reload.
void SetAfterEventHook(std::function<void(TVaviroExceptionRecord&)> hook);

// The exports through which another module's crash reporter offers an event here.
extern "C" {
DZ_EXPORT void DidaziZez_ExceptionNotifyEvent(TVaviroExceptionRecord* record, bool* handle);
DZ_EXPORT void DidaziZez_HandledExceptionNotifyEvent(TVaviroExceptionRecord* record, bool* handle);
DZ_EXPORT void DidaziZez_ExceptionActionNotifyEvent(TVaviroExceptionRecord* record, int action, bool* execute);
DZ_EXPORT void DidaziZez_ExceptionErrorNotifyEvent(TVaviroExceptionRecord* record, int action, bool* retry);
DZ_EXPORT void DidaziZez_CustomDataRequestEventEx(TVaviroExceptionRecord* record, TLines* lines);
DZ_EXPORT void DidaziZez_AttachedFilesRequestEvent(TVaviroExceptionRecord* record, TLines* files);
DZ_EXPORT void DidaziZez_CustomWebFieldsRequestEvent(TVaviroExceptionRecord* record, TLines* fields);
DZ_EXPORT void DidaziZez_CustomButtonClickEvent(TVaviroExceptionRecord* record, bool* closeDialog);
DZ_EXPORT void DidaziZez_PasswordRequestEvent(char* buffer, int capacity);
DZ_EXPORT void DidaziZez_PasswordRequestEventEx(TVaviroExceptionRecord* record, char* buffer, int capacity);
}

}  // namespace dz
