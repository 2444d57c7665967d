#pragma once
// The controls of the correction window, their layout and the tab-order walk.
#include <functional>
#include <string>
#include <vector>

enum class TControl {
  None, Form1,
  Label1, Edit1, Label4, DataI, Label5, DataF, Label6, NovoLote, Label7, Edit2,
  BitBtn1, ProgressBar1, Label11, Label10, Label15, NovaData, BitBtn2, Label16, Label17,
  Panel1, Label2, DBGrid1, Label3,
  Panel2, Label8, DBGrid2, Label9,
  Panel3, Label12, Label13, Label14,
};

enum class TControlKind { Label, Edit, DateBox, Button, ProgressBar, Panel, Grid };

struct TRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const TRect&) const = default;
};

struct TFontSpec {
  int pixels = 11;        // 8 pt = 11 px, 10 pt = 13 px, 12 pt = 16 px at 96 dpi
  bool bold = false;
  unsigned rgb = 0x000000;  // 0 = window text
};

struct TControlLayout {
  TControl id;
  const char* name;
  TControlKind kind;
  TControl parent;          // Form1 or a panel
  TRect bounds;             // width/height 0: sized to the text
  const char* text;         // UTF-8
  TFontSpec font;
  int tabOrder;             // -1: takes no part in the tab order
  bool tabStop;
  bool visible;
};

inline constexpr unsigned Navy = 0x000080;
inline constexpr unsigned Grey = 0x808080;
inline constexpr unsigned Red = 0xFF0000;

// Every control of the window in creation order.
const std::vector<TControlLayout>& Form1Controls();
const TControlLayout& LayoutOf(TControl id);

// Where the pickers and the wait notice are put when shown.
inline constexpr TRect Panel1Shown{56, 72, 473, 321};
inline constexpr TRect Panel2Shown{48, 24, 417, 321};
inline constexpr TRect Panel3Shown{56, 112, 473, 129};

// The control that gets the focus after `from` in tab order: hidden controls and
// those that are no tab stops are skipped, a visible panel hands the focus to its
// grid, and the walk wraps after the last. `visible` tells whether a control shows.
TControl NextInTabOrder(TControl from, const std::function<bool(TControl)>& visible);
