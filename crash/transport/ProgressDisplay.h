#pragma once
// The window that shows how the sending of a report goes: a status line and a bar from
// 0 to 100. The delivery sequence decides what it shows (TSendProgress); a display only
// shows it. The real one is a window of the dialog helper; tests use a recording fake.
#include <string>

namespace dz {

struct TProgressWindowRequest {
  bool Modal = true;       // centred in the work area and kept in front; else bottom-right
  bool OwnColours = false;
  bool StayOnTop = false;
  std::string Caption;     // text 110 "Send."
  std::string SettingsPath;
};

class IProgressDisplay {
 public:
  virtual ~IProgressDisplay() = default;
  // Shows the window; false when none can be shown (no helper, no display, it did not
  // come up within its bound). Never blocks for long.
  virtual bool Open(const TProgressWindowRequest& request) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void ShowPosition(int position) = 0;  // 0 to 100
  virtual void Close() = 0;
};

}  // namespace dz
