/*
 * Builds and drives the detailed failure dialog's widgets as a view over TDetailedDialogModel. The
 * constructor creates every control, wires its signals to model commands and picks the first
 * report page, then ApplyForm sizes the window for the compact or expanded form. PlaceControls
 * asks TDetailedLayout for every control's rectangle on each resize, and ShowPage rebuilds the
 * single TDetailsPageWidget inside the tab pane whenever the tab changes. Commands return an
 * outcome that Apply turns into done() only once the model reports it finished, so the buttons,
 * Escape and closing all end through the model's Finish. Resize and move events feed the expanded
 * window's show state, size and position back to the model for saving.
 */
#include "dialogs/DetailedDialog.h"

#include "dialogs/OwnCaption.h"
#include "dialogs/ReportListView.h"
#include "dialogs/RtfToHtml.h"
#include "dialogs/protocol/GoToSource.h"

#include "dialogs/DialogBitmaps.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTextEdit>
#include <QWindow>

namespace dz {

namespace {

// Puts a control where the layout says (in client coordinates, which start at `origin` in
// the window), or hides it; its enabled state is its own.
void Place(QWidget* widget, const TLayoutItem& item, const QPoint& origin) {
  // Layout rectangles are relative to the client area. With the painted caption the origin is the
  // frame and caption margins, otherwise (0,0). For example, a rectangle at (5, 200) with a left
  // margin of 4 and a top margin of 26 lands at (9, 226).
  widget->setGeometry(item.Rect.translated(origin));
  widget->setVisible(item.Visible);
}

}  // namespace

// Builds the title label and a read-only text view in the fixed font. The text view never wraps
// and always shows both scroll bars, so long report lines scroll sideways.
TDetailsPageWidget::TDetailsPageWidget(TDetailsPage page, const QString& title, const QString& content,
                                       const TDialogFonts& fonts, QWidget* parent)
    : QWidget(parent), page_(page) {
  title_ = new QLabel(title, this);
  title_->setFont(fonts.Message);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  content_ = new QTextEdit(this);
  content_->setReadOnly(true);
  content_->setAcceptRichText(false);
  content_->setFont(fonts.Fixed);
  content_->setLineWrapMode(QTextEdit::NoWrap);
  content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  content_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The text is set as plain text, so report content is never read as markup; ShowRichText may
  // later replace it with HTML.
  content_->setPlainText(content);
}

// The body is reparented so the page owns and deletes it, and the text view is hidden. resizeEvent
// is called directly, and it ignores its argument, so the body gets its rectangle at once rather
// than on the next resize.
void TDetailsPageWidget::SetBody(QWidget* body) {
  body_ = body;
  body_->setParent(this);
  content_->hide();
  resizeEvent(nullptr);
}

void TDetailsPageWidget::resizeEvent(QResizeEvent*) {
  // The title takes the top TitleHeight (20) pixels. The body, or the text when there is no body,
  // fills the rest, clamped to zero height when the page is shorter than its title.
  title_->setGeometry(0, 0, width(), TitleHeight);
  (body_ ? body_ : content_)->setGeometry(0, TitleHeight, width(), std::max(0, height() - TitleHeight));
}

// The model is built first because the texts, the offer and the box states below are all read from
// it. fonts_ can read environment_ because environment_ is declared, and so initialised, before
// it.
TDetailedDialog::TDetailedDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent,
                                 TDialogEnvironment environment)
    : environment_(std::move(environment)), fonts_(environment_.FontsOrSystem()) {
  model_ = std::make_unique<TDetailedDialogModel>(request, TDialogSettings(ResolveSettingsPath(request.SettingsPath)),
                                                  std::move(raiseEvent));
  measures_ = TDetailedMeasures::FromFonts(fonts_);
  work_ = RequestWorkArea(request);
  const TDialogTexts& texts = model_->Texts();
  const TDetailedOffer& offer = model_->Offer();
  const bool ownColours = HasOption(request, OptOwnColours);

  // A caption with a maximise box (usable only while the details are shown) and no
  // system menu.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint);
  ApplyStayOnTop(this, request);
  setWindowTitle(texts.Text(TextErrorOccurred));
  setFont(fonts_.Message);
  if (ownColours) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(212, 208, 200));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    // The painted caption and frame: the window can be resized and maximised only while the
    // details are shown, and the compact form frames its caption bar one pixel shorter.
    const TDialogMetrics& metrics = environment_.Metrics;
    InstallOwnCaption(
        this, metrics.CaptionHeight, metrics.FrameWidth, [this] { return model_->DetailsShown(); },
        [this] { return !model_->DetailsShown(); });
    // Non-empty margins are what make OwnCaption() true. The top margin holds the caption as well
    // as the frame: for example, a frame of 4 and a caption of 22 give margins of 4, 26, 4, 4.
    clientMargins_ = QMargins(metrics.FrameWidth, metrics.FrameWidth + metrics.CaptionHeight, metrics.FrameWidth,
                              metrics.FrameWidth);
  }

  message_ = new QLabel(this);
  message_->setFont(fonts_.Message);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The message text can be selected with the mouse or keyboard.
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  tabControl_ = new QWidget(this);
  tabBar_ = new QTabBar(tabControl_);
  tabBar_->setFont(fonts_.Message);
  tabBar_->setDrawBase(false);
  pane_ = new QFrame(tabControl_);
  // The pane is a separate styled frame under the bar; PlacePage makes them overlap by one pixel.
  pane_->setFrameShape(QFrame::StyledPanel);

  exit_ = new QPushButton(model_->ExitText(), this);
  help_ = new QPushButton(texts.Text(TextHelp), this);
  ok_ = new QPushButton(texts.Text(TextOk), this);
  details_ = new QPushButton(this);
  for (QPushButton* button : {exit_, help_, ok_, details_}) {
    button->setFont(fonts_.Message);
    // No button becomes the default by taking focus, so OK, set as the default below, stays the
    // button that Enter presses.
    button->setAutoDefault(false);
    button->setFlat(ownColours);
  }
  ok_->setDefault(true);

  sendBox_ = new QCheckBox(texts.Text(TextSendViaInternet), this);
  screenshotBox_ = new QCheckBox(texts.Text(TextAttachScreenshot), this);
  copyBox_ = new QCheckBox(texts.Text(TextCopyToClipboard), this);
  copyBox_->setLayoutDirection(Qt::RightToLeft);  // its text on the left, against the right edge
  for (QCheckBox* box : {sendBox_, screenshotBox_, copyBox_}) box->setFont(fonts_.Message);
  // The initial states come from the model, which seeded them from the reply's presets. The
  // screenshot box is enabled only while the send box is checked.
  sendBox_->setChecked(model_->SendBox());
  screenshotBox_->setChecked(model_->ScreenshotBox());
  screenshotBox_->setEnabled(model_->ScreenshotBoxEnabled());
  copyBox_->setChecked(model_->CopyBox());

  support_ = new TLinkLabel(texts.Text(TextSupportPage), this, [this] { OpenSupportPage(); });
  support_->setFont(fonts_.BoldUnderline);
  QPalette linkPalette = support_->palette();
  linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
  support_->setPalette(linkPalette);
  support_->setVisible(offer.SupportShown);

  // Each command's outcome goes through Apply, so the dialog ends only when the model says it has
  // finished; Help may leave it open.
  connect(ok_, &QPushButton::clicked, this, [this] { Apply(model_->Ok()); });
  connect(exit_, &QPushButton::clicked, this, [this] { Apply(model_->Exit()); });
  connect(help_, &QPushButton::clicked, this, [this] { Apply(model_->Help()); });
  connect(details_, &QPushButton::clicked, this, [this] { ToggleDetails(); });
  // Unchecking the send box disables the screenshot box but leaves its check as it was.
  connect(sendBox_, &QCheckBox::toggled, this, [this](bool checked) {
    model_->SetSendBox(checked);
    screenshotBox_->setEnabled(model_->ScreenshotBoxEnabled());
  });
  connect(screenshotBox_, &QCheckBox::toggled, this, [this](bool checked) { model_->SetScreenshotBox(checked); });
  connect(copyBox_, &QCheckBox::toggled, this, [this](bool checked) { model_->SetCopyBox(checked); });

  // The guard gets two endings. The first closes through the model like an auto-close and ends the
  // dialog only if the model finishes. The second abandons the model and rejects at once.
  guard_ = new TDialogGuard(
      this, request, environment_.Timings, [this] { Apply(model_->Close()); },
      [this] {
        model_->Abandon();
        done(QDialog::Rejected);
      });

  // The tabs of the sections the report carries; the first page shown is the one the
  // options name when it has a tab.
  for (TDetailsPage page : DetailedTabs(request)) tabBar_->addTab(DetailsPageTabText(texts, page));
  // The current index is set before currentChanged is connected, so the first page is built only
  // once, by the explicit ShowPage call.
  const TDetailsPage first = DetailedFirstPage(request);
  tabBar_->setCurrentIndex(DetailedTabForPage(request, first));
  ShowPage(first);
  connect(tabBar_, &QTabBar::currentChanged, this,
          [this](int index) { ShowPage(DetailedPageForTab(model_->Request(), index)); });

  ok_->setFocus();
  // ApplyForm comes last because it needs the model, the controls and the page all in place to
  // size the window and position the controls.
  ApplyForm();
}

TDetailedDialog::~TDetailedDialog() = default;

TDialogReply TDetailedDialog::Reply() const {
  // The model's reply is copied and then stamped with whether the guard saw the dialog painted.
  TDialogReply reply = model_->Reply();
  reply.DialogPainted = guard_->Painted();
  return reply;
}

void TDetailedDialog::ApplyForm() {
  const TDialogMetrics& metrics = environment_.Metrics;
  message_->setText(model_->MessageText());
  details_->setText(model_->DetailsButtonText());
  if (model_->DetailsShown()) {
    // The stored normal rectangle and show state of the expanded window.
    setWindowState(Qt::WindowNoState);
    // Reading the geometry also seeds the model's position and show state, so a later save writes
    // them back even if the window never moves.
    const TDetailedGeometry geometry = model_->ExpandedGeometry(work_);
    // The compact form's fixed size is lifted first so that the stored size can apply.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // resize() sets the widget's own size. A frameless window with the painted caption takes the
    // whole outer size; a system-framed window takes only its client part, found by taking the
    // frame and caption off.
    resize(OwnCaption() ? geometry.Outer.size() : DetailedClientOf(geometry.Outer.size(), metrics));
    move(geometry.Outer.topLeft());
    // Only a normal window remembers its size here. A maximised or minimised one waits for
    // resizeEvent, and SaveGeometry writes nothing until some size has been remembered.
    if (geometry.WindowsState == 1) model_->RememberSize(geometry.Outer.size());
    // The stored show states are numbers: 3 maximises, 6 minimises, and any other value leaves the
    // window normal.
    if (geometry.WindowsState == 3) setWindowState(Qt::WindowMaximized);
    else if (geometry.WindowsState == 6) setWindowState(Qt::WindowMinimized);
  } else {
    // Back to normal first: the compact form is a fixed size, centred.
    setWindowState(Qt::WindowNoState);
    const TDetailedCompactForm form =
        TDetailedCompactForm::Compute(model_->MessageText(), model_->Texts(), measures_.Message, metrics,
                                      model_->Offer().FooterHeight);
    // The compact message rectangle is kept for TDetailedLayout, which uses it unchanged in this
    // form.
    compactMessage_ = form.Message;
    // Centring always uses the outer size. With the painted caption that is the client size grown
    // by the margins; otherwise it is the computed outer size. setFixedSize takes the widget's own
    // size in each case.
    const QSize outer = OwnCaption() ? form.Client.grownBy(clientMargins_) : form.Outer;
    setFixedSize(OwnCaption() ? outer : form.Client);
    move(CentredIn(work_, outer));
  }
  PlaceControls();
  update();
}

void TDetailedDialog::PlaceControls() {
  // The layout works in client coordinates, so the margins are taken off the widget size. The
  // layout is recomputed on every call, including every resize.
  layout_ = TDetailedLayout::Compute(size().shrunkBy(clientMargins_), model_->DetailsShown(), compactMessage_,
                                     model_->Offer(), model_->Texts(), measures_);
  const QPoint origin(clientMargins_.left(), clientMargins_.top());
  Place(tabControl_, layout_.Tabs, origin);
  Place(message_, layout_.Message, origin);
  Place(exit_, layout_.Exit, origin);
  Place(help_, layout_.Help, origin);
  Place(ok_, layout_.Ok, origin);
  Place(details_, layout_.Details, origin);
  Place(sendBox_, layout_.SendBox, origin);
  Place(screenshotBox_, layout_.ScreenshotBox, origin);
  Place(copyBox_, layout_.CopyBox, origin);
  Place(support_, layout_.SupportLink, origin);
  // The page is placed last because its position depends on the tab control's new size.
  PlacePage();
}

void TDetailedDialog::PlacePage() {
  const int width = tabControl_->width(), height = tabControl_->height();
  const int barHeight = tabBar_->sizeHint().height();
  tabBar_->setGeometry(0, 0, width, barHeight);
  // The pane starts one pixel above the bottom of the bar, and its height is clamped at zero.
  pane_->setGeometry(0, barHeight - 1, width, std::max(0, height - barHeight + 1));
  // The page covers the pane's display area, widened by 3 pixels to the left and 1 up.
  const QRect display(4, barHeight + 2, width - 8, height - barHeight - 6);
  if (page_) page_->setGeometry(display.adjusted(-3, -1, 0, 0));
}

void TDetailedDialog::ShowPage(TDetailsPage page) {
  // Every page change restarts the guard's auto-close.
  guard_->ResetAutoClose();
  // Only one page widget exists at a time: the old one is deleted, together with any list body it
  // owns, before the new one is made. On the first call page_ is null, and deleting it does
  // nothing.
  delete page_;
  const TDialogTexts& texts = model_->Texts();
  page_ = new TDetailsPageWidget(page, DetailsPageTitle(texts, page), DetailsPageContent(model_->Request(), page),
                                 fonts_, tabControl_);
  // A list page swaps in its list only when rows were sent; otherwise the plain text stays.
  if (QWidget* list = MakeListPage(page)) page_->SetBody(list);
  ShowRichText(page);
  PlacePage();
  page_->show();
}

// General, Assembler and CPU in the report's colours, when the reporter sent them so.
void TDetailedDialog::ShowRichText(TDetailsPage page) {
  const TDialogRequest& request = model_->Request();
  // Only these three pages can carry rich text. For the others the empty string leaves the plain
  // text in place.
  const std::string& rtf = page == TDetailsPage::General     ? request.GeneralRtf
                           : page == TDetailsPage::Assembler ? request.AssemblerRtf
                           : page == TDetailsPage::Cpu       ? request.CpuRtf
                                                             : std::string();
  if (rtf.empty() || !page_->Content()) return;
  const TRichPage rich = RtfToHtml(rtf);
  page_->Content()->setHtml(rich.Html);
  // The converted tab stop is applied only when it is positive; otherwise the text view keeps its
  // own.
  if (rich.TabStopPixels > 0) page_->Content()->setTabStopDistance(rich.TabStopPixels);
}

// The call stack, modules and processes as owner-drawn lists, when the reporter sent
// their rows; a call-stack line's double-click asks the development environment for it.
QWidget* TDetailedDialog::MakeListPage(TDetailsPage page) {
  const TDialogRequest& request = model_->Request();
  const TDialogTexts& texts = model_->Texts();
  const auto text = [&texts](int index) { return texts.Text(index); };
  const std::vector<TDialogListRow>* rows = nullptr;
  std::vector<TReportListColumn> columns;
  switch (page) {
    case TDetailsPage::CallStack: rows = &request.CallStackRows, columns = CallStackColumns(text); break;
    case TDetailsPage::Modules: rows = &request.ModuleRows, columns = ModuleColumns(text); break;
    case TDetailsPage::Processes: rows = &request.ProcessRows, columns = ProcessColumns(text); break;
    default: return nullptr;
  }
  // A list page without rows returns null so that the page keeps its plain text.
  if (rows->empty()) return nullptr;
  // The callback captures only this id, by value, rather than the request or the dialog.
  const std::uint32_t environment = request.DevelopmentEnvironmentId;
  // The list font: the fixed font's size and flags.
  return new TReportListView(
      *rows, std::move(columns), model_->Settings(),
      [environment](const TDialogListRow& row) {
        TGoToSourceRecord record;
        // Rows that yield no source record are ignored.
        if (GoToSourceOf(row, record)) SendGoToSource(environment, record);
      },
      fonts_.Fixed);
}

void TDetailedDialog::ToggleDetails() {
  // The model saves the expanded geometry before it folds. ApplyForm then resizes the window for
  // the new form and relabels the message and the details button.
  model_->ToggleDetails();
  ApplyForm();
}

void TDetailedDialog::OpenSupportPage() {
  // The browser comes in front of a dialog that would otherwise stay above it.
  if (QWindow* window = windowHandle(); window && (window->flags() & Qt::WindowStaysOnTopHint))
    window->setFlags(window->flags() & ~Qt::WindowStaysOnTopHint);
  // The address is trimmed and read with QUrl::fromUserInput, so a bare host name gets a scheme.
  // An opener set through SetUrlOpener replaces the desktop's browser.
  const QUrl url = QUrl::fromUserInput(QString::fromStdString(model_->Request().SupportPageAddress).trimmed());
  if (openUrl_) openUrl_(url);
  else QDesktopServices::openUrl(url);
}

void TDetailedDialog::Apply(TDetailedOutcome outcome) {
  // A Stay outcome leaves the dialog open. A finished outcome ends it Rejected when the reply
  // records a cancel, and Accepted otherwise.
  if (outcome == TDetailedOutcome::Finished) done(model_->Reply().DialogCancelled ? QDialog::Rejected : QDialog::Accepted);
}

void TDetailedDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage& error = DialogBitmap(TDialogBitmap::Error);
  // The error icon is drawn at (8,8) inside the client area, to the left of the message, which
  // starts at x 48.
  DrawTransparentBitmap(painter, error, clientMargins_.left() + 8, clientMargins_.top() + 8, error.width(),
                        error.height());
}

void TDetailedDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceControls();
  // Only the expanded form records its state; the compact form has a fixed size and nothing to
  // save.
  if (!model_->DetailsShown()) return;
  // The expanded window's show state, and its normal size for saving.
  const Qt::WindowStates state = windowState();
  if (state & Qt::WindowMaximized) {
    // The values 3, 6 and 1 are the show states that SaveGeometry writes. Only a normal window's
    // size is remembered, converted to an outer size when the system draws the frame.
    model_->SetWindowsState(3);
  } else if (state & Qt::WindowMinimized) {
    model_->SetWindowsState(6);
  } else {
    model_->SetWindowsState(1);
    model_->RememberSize(OwnCaption() ? size() : DetailedOuterOf(size(), environment_.Metrics));
  }
}

void TDetailedDialog::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // Positions are remembered only for a normal expanded window, so a maximised or minimised window
  // keeps its earlier normal position.
  if (model_->DetailsShown() && !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
    model_->RememberPosition(pos());
}

void TDetailedDialog::closeEvent(QCloseEvent* event) {
  // Once the model has finished, closing is no longer routed through it.
  if (model_->Finished()) {
    event->accept();
    return;
  }
  // The window's close box cancels like Escape; a close request from the program itself
  // (auto-close) just closes.
  event->ignore();
  Apply(event->spontaneous() ? model_->Cancel() : model_->Close());
}

void TDetailedDialog::reject() {
  // After the model has finished, Escape falls back to QDialog's own reject. Before that it
  // cancels, which clears sending and copying.
  if (model_->Finished()) {
    QDialog::reject();
    return;
  }
  Apply(model_->Cancel());
}

}  // namespace dz
