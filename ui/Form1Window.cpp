/*
 * Builds the correction window from the Form1Controls layout table and implements IForm1View over
 * the created widgets, kept in widgets_ by their TControl id. The constructor creates the
 * controls, chains the Tab order, then runs the logic's FormCreate; from then on the logic reads
 * and changes controls only through the view methods, which look a widget up by id. The event
 * filter installed on every control turns Enter and Escape, Edit2's focus loss and Label11's
 * double click into calls on TForm1, each wrapped in TApplication::Guard.
 */
#include "Form1Window.h"

#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "DBGrid.h"
#include "MessageBox.h"
#include "MaskEdit.h"
#include "TApplication.h"
#include "UDM.h"

namespace {
constexpr int DesignWidth = 939;
constexpr int DesignHeight = 440;
const char* const Caption = "  Corrigir lotes/fornecedores/data em pedidos já fechados";

// Splits 0xRRGGBB into its channels: 0x008000 gives red 0, green 128, blue 0.
QColor ColorOf(unsigned rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void ApplyFont(QWidget* w, const TFontSpec& f) {
  w->setFont(WindowFont(f.pixels, f.bold));
  // An rgb of 0 keeps the palette's default text colors.
  if (f.rgb != 0) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorOf(f.rgb));
    p.setColor(QPalette::ButtonText, ColorOf(f.rgb));
    w->setPalette(p);
  }
}
}  // namespace

QFont WindowFont(int pixels, bool bold) {
  QFont font;
  // Families are tried in list order, so the first one installed is used.
  font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// logic_ is declared after widgets_, so the map already exists when TForm1 receives this view.
TForm1Window::TForm1Window(QWidget* parent) : QWidget(parent), logic_(*this) {
  setWindowTitle(QString::fromUtf8(Caption));
  QPalette p = palette();
  p.setColor(QPalette::Window, p.color(QPalette::Button));
  setPalette(p);
  setAutoFillBackground(true);
  setFont(WindowFont(11, false));
  resize(DesignWidth, DesignHeight);
  // Controls must exist before the Tab chain and the focus call, which look them up with at() and
  // would throw otherwise.
  CreateControls();
  SetTabChain();
  widgets_.at(TControl::Edit1)->setFocus(Qt::OtherFocusReason);
  // A failure in the creation handler goes to the application's handler and creation
  // goes on, so the window still appears.
  TApplication::Guard([this] { logic_.FormCreate(); });
  connect(static_cast<QPushButton*>(widgets_.at(TControl::BitBtn1)), &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { logic_.BitBtn1Click(); }); });
  connect(static_cast<QPushButton*>(widgets_.at(TControl::BitBtn2)), &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { logic_.BitBtn2Click(); }); });
}

void TForm1Window::CreateControls() {
  // Registered first so controls whose parent is Form1 find it; the table must list every parent
  // before its children.
  widgets_[TControl::Form1] = this;
  for (const TControlLayout& layout : Form1Controls()) {
    QWidget* w = CreateControl(layout);
    w->setObjectName(layout.name);
    ApplyFont(w, layout.font);
    // A zero or negative width means the control takes its natural size at the given left and top.
    if (layout.bounds.width > 0)
      w->setGeometry(layout.bounds.left, layout.bounds.top, layout.bounds.width, layout.bounds.height);
    else {
      w->adjustSize();
      w->move(layout.bounds.left, layout.bounds.top);
    }
    w->setVisible(layout.visible);
    // Every control reports to eventFilter, which maps it back to its id.
    w->installEventFilter(this);
    widgets_[layout.id] = w;
  }
}

QWidget* TForm1Window::CreateControl(const TControlLayout& layout) {
  QWidget* parent = widgets_.at(layout.parent);
  const QString text = QString::fromUtf8(layout.text);
  switch (layout.kind) {
    case TControlKind::Label: {
      auto* label = new QLabel(text, parent);
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case TControlKind::Edit: return new QLineEdit(parent);
    case TControlKind::DateBox: return new TMaskEdit(parent);
    case TControlKind::Button: {
      auto* button = new QPushButton(text, parent);
      button->setAutoDefault(true);  // Enter on a focused button presses it
      return button;
    }
    case TControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setFocusPolicy(Qt::NoFocus);
      bar->setTextVisible(false);
      return bar;
    }
    case TControlKind::Panel: {
      auto* panel = new QFrame(parent);
      // Panel3 alone is sunken with a two-pixel line; every other panel is raised with one.
      panel->setFrameStyle(layout.id == TControl::Panel3 ? QFrame::Panel | QFrame::Sunken
                                                       : QFrame::Panel | QFrame::Raised);
      panel->setLineWidth(layout.id == TControl::Panel3 ? 2 : 1);
      panel->setAutoFillBackground(true);
      return panel;
    }
    case TControlKind::Grid: {
      auto* grid = new TDBGrid(layout.id == TControl::DBGrid1 ? "COMPONENTE" : "NOMEFANTASIA", text, parent);
      grid->horizontalHeader()->setFont(WindowFont(11, false));
      return grid;
    }
  }
  return nullptr;
}

// Qt's Tab walk follows the same order as the logic's next-control walk.
void TForm1Window::SetTabChain() {
  const TControl chain[] = {TControl::Edit1,   TControl::DataI,   TControl::DataF,   TControl::NovoLote,
                            TControl::Edit2,   TControl::BitBtn1, TControl::DBGrid1, TControl::DBGrid2,
                            TControl::BitBtn2, TControl::NovaData};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
    QWidget::setTabOrder(widgets_.at(chain[i]), widgets_.at(chain[i + 1]));
  // Labels, panels and controls without a tab stop get no focus at all, so neither Tab nor a click
  // stops on them.
  for (const TControlLayout& layout : Form1Controls())
    if (layout.kind == TControlKind::Label || layout.kind == TControlKind::Panel || !layout.tabStop)
      widgets_.at(layout.id)->setFocusPolicy(Qt::NoFocus);
}

void TForm1Window::BindData(TDM& dm) {
  static_cast<TDBGrid*>(widgets_.at(TControl::DBGrid1))->SetDataSource(dm.DS_Componen);
  static_cast<TDBGrid*>(widgets_.at(TControl::DBGrid2))->SetDataSource(dm.DS_Forneced);
}

QWidget* TForm1Window::Widget(TControl c) const { return widgets_.at(c); }

TControl TForm1Window::ControlOf(const QObject* widget) const {
  // A widget outside the map, or a null focus widget, gives TControl::None.
  for (const auto& [id, w] : widgets_)
    if (w == widget) return id;
  return TControl::None;
}

std::string TForm1Window::Text(TControl c) const {
  QWidget* w = widgets_.at(c);
  // TMaskEdit is tested first, with dynamic_cast since it declares no Q_OBJECT of its own: being a
  // QLineEdit, it would otherwise match the next branch and skip the blank conversion.
  if (auto* box = dynamic_cast<TMaskEdit*>(w)) return box->BoxText();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text().toStdString();
  // Panels, grids and progress bars have no text here and give an empty string.
  return {};
}

void TForm1Window::SetText(TControl c, const std::string& text) {
  QWidget* w = widgets_.at(c);
  // Buttons and other kinds are left unchanged.
  if (auto* box = dynamic_cast<TMaskEdit*>(w))
    box->SetBoxText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    edit->setText(QString::fromStdString(text));
  else if (auto* label = qobject_cast<QLabel*>(w))
    label->setText(QString::fromStdString(text));
}

// isVisibleTo(this) answers by the control's own flags, whether or not the window itself is shown.
bool TForm1Window::Visible(TControl c) const { return widgets_.at(c)->isVisibleTo(this); }

// A panel shown comes to the top; other controls keep their place below the panels,
// so a label shown while a picker is open never draws over it.
void TForm1Window::SetVisible(TControl c, bool visible) {
  QWidget* w = widgets_.at(c);
  w->setVisible(visible);
  // Form1 is kept out of the layout lookup and is never raised.
  if (visible && c != TControl::Form1 && LayoutOf(c).kind == TControlKind::Panel) w->raise();
}

void TForm1Window::SetBounds(TControl c, const TRect& b) { widgets_.at(c)->setGeometry(b.left, b.top, b.width, b.height); }

// Moved like the Tab key moves it, so a text box entered this way has its text selected.
void TForm1Window::SetFocus(TControl c) { widgets_.at(c)->setFocus(Qt::TabFocusReason); }

TControl TForm1Window::Focused() const { return ControlOf(focusWidget()); }

void TForm1Window::SetSize(int newWidth, int newHeight) {
  resize(width(), newHeight);
  resize(newWidth, height());
}

void TForm1Window::Close() { close(); }

void TForm1Window::SetProgressMax(int max) {
  auto* bar = static_cast<QProgressBar*>(widgets_.at(TControl::ProgressBar1));
  bar->setMinimum(0);
  bar->setMaximum(max);
}

void TForm1Window::SetProgressPosition(int position) {
  static_cast<QProgressBar*>(widgets_.at(TControl::ProgressBar1))->setValue(position);
}

void TForm1Window::Repaint(TControl c) { widgets_.at(c)->repaint(); }

// Sleeps on the GUI thread, so no events, paints included, are handled meanwhile.
void TForm1Window::Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void TForm1Window::Message(const std::string& text) { ShowMessage(text); }

bool TForm1Window::eventFilter(QObject* watched, QEvent* event) {
  const TControl c = ControlOf(watched);
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Only Enter, keypad Enter and Escape reach the logic; every other key goes straight to the
    // widget.
    char code = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ? KeyEnter
                : key->key() == Qt::Key_Escape                             ? KeyEscape
                                                                            : 0;
    bool swallowed = false;
    // A handler that fails has not handled the key either: it goes no further.
    if (code != 0 && (TApplication::Guard([&] { swallowed = logic_.KeyPress(c, code); }) || swallowed)) return true;
  } else if (event->type() == QEvent::FocusOut && c == TControl::Edit2) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Window switches and popups are not a real exit, matching TMaskEdit's own focus handling.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
      TApplication::Guard([this] { logic_.Edit2Exit(); });
  } else if (event->type() == QEvent::MouseButtonDblClick && c == TControl::Label11) {
    TApplication::Guard([this] { logic_.Label11DblClick(); });
    // The double click is consumed so the label does nothing more with it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
