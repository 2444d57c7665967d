#pragma once
// The correction window in Qt Widgets: builds the controls of the layout table and
// passes keys, focus loss and clicks to the window's logic (TForm1).
#include <QWidget>
#include <map>

#include "IForm1View.h"
#include "Unit1.h"

class TDM;

class TForm1Window : public QWidget, public IForm1View {
 public:
  explicit TForm1Window(QWidget* parent = nullptr);

  // Binds the grids to the data module's data sources once it exists.
  void BindData(TDM& dm);

  TForm1& Logic() { return logic_; }
  QWidget* Widget(TControl c) const;

  // IForm1View
  std::string Text(TControl c) const override;
  void SetText(TControl c, const std::string& text) override;
  bool Visible(TControl c) const override;
  void SetVisible(TControl c, bool visible) override;
  void SetBounds(TControl c, const TRect& bounds) override;
  void SetFocus(TControl c) override;
  TControl Focused() const override;
  void SetSize(int width, int height) override;
  void Close() override;
  void SetProgressMax(int max) override;
  void SetProgressPosition(int position) override;
  void Repaint(TControl c) override;
  void Pause(int milliseconds) override;
  void Message(const std::string& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  QWidget* CreateControl(const TControlLayout& layout);
  void SetTabChain();
  TControl ControlOf(const QObject* widget) const;

  std::map<TControl, QWidget*> widgets_;
  TForm1 logic_;
};

// The window's font: "MS Sans Serif" or the closest sans-serif at the same pixel size.
QFont WindowFont(int pixels, bool bold);
