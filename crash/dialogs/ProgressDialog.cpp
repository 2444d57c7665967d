#include "dialogs/ProgressDialog.h"

#include <poll.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QSocketNotifier>

#include <algorithm>

#include "dialogs/DialogBitmaps.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/OwnCaption.h"

namespace dz {

namespace {
constexpr int FramePieceWaitMs = 2000;  // a message is small: once it begins, the rest follows at once
constexpr int ReplyWriteWaitMs = 2000;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}
}  // namespace

bool TProgressModel::Apply(const TDialogProgress& change) {
  if (change.HasStatus) status_ = DialogString(change.Status);
  if (change.Position >= 0) position_ = std::min(change.Position, 100);
  if (change.Close) closed_ = true;
  return closed_;
}

TProgressLayout TProgressLayout::Compute(const TDialogRequest& request, const TDialogMetrics& metrics) {
  TProgressLayout l;
  l.Title = TDialogTexts(request).Text(TextSendCaption);
  l.Modal = request.ProgressModal;
  l.OwnCaption = HasOption(request, OptOwnColours);
  l.SmallCaption = l.OwnCaption || !l.Modal;
  // Opening: the window is made taller by (caption height - 18); the client keeps its size.
  l.Outer = QSize(DesignedOuter.width(), DesignedOuter.height() + metrics.CaptionHeight - 18);
  l.Client = QSize(l.Outer.width() - 2 * metrics.FrameWidth,
                   l.Outer.height() - metrics.CaptionHeight - 2 * metrics.FrameHeight);
  // The status beside the picture (two lines when it wraps), the bar across below both.
  const int textLeft = PictureAt.x() + PictureSize + 8;
  l.StatusRect = QRect(textLeft, PictureAt.y(), l.Client.width() - textLeft - 8, PictureSize);
  l.BarRect = QRect(8, PictureAt.y() + PictureSize + 8, l.Client.width() - 16, 18);
  return l;
}

QPoint TProgressLayout::PlaceIn(const QRect& work) const {
  if (Modal) return CentredIn(work, Outer);
  return QPoint(work.left() + work.width() - Outer.width(), work.top() + work.height() - Outer.height());
}

TProgressDialog::TProgressDialog(const TDialogRequest& request, TDialogEnvironment environment)
    : environment_(std::move(environment)) {
  const TDialogFonts fonts = environment_.FontsOrSystem();
  const TDialogMetrics& metrics = environment_.Metrics;
  layout_ = TProgressLayout::Compute(request, metrics);

  // A caption without a close box (nothing here ends the delivery); a tool window's small
  // caption in the corner or in the dialogs' own colours.
  Qt::WindowFlags flags = (layout_.SmallCaption ? Qt::Tool : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  setWindowFlags(flags);
  ApplyStayOnTop(this, request);
  setWindowTitle(layout_.Title);
  setFont(fonts.Message);
  if (layout_.Modal) setWindowModality(Qt::ApplicationModal);
  else setAttribute(Qt::WA_ShowWithoutActivating);  // the corner window leaves the focus where it is
  if (layout_.OwnCaption) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(212, 208, 200));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
  }

  status_ = new QLabel(model_.Status(), this);
  status_->setFont(fonts.Message);
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setGeometry(layout_.StatusRect);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(model_.Position());
  bar_->setTextVisible(false);
  bar_->setGeometry(layout_.BarRect);

  setFixedSize(layout_.Client);
  if (layout_.OwnCaption) {
    ApplyOwnCaption(this, metrics.CaptionHeight, metrics.FrameWidth);
    clientOrigin_ = QPoint(metrics.FrameWidth, metrics.FrameWidth + metrics.CaptionHeight);
  }
  move(layout_.PlaceIn(RequestWorkArea(request)));

  // The paint check, and the keep-in-front every dialog has (the helper shows no other
  // window beside this one); no auto-close: the delivery ends the window.
  TDialogRequest guarded = request;
  guarded.DialogAutoCloseSeconds = 0;
  guard_ = new TDialogGuard(this, guarded, environment_.Timings, {}, [this] {
    if (onNotPainted_) onNotPainted_();
  });
}

void TProgressDialog::Apply(const TDialogProgress& change) {
  const bool closes = model_.Apply(change);
  status_->setText(model_.Status());
  bar_->setValue(model_.Position());
  if (closes) done(QDialog::Accepted);
}

void TProgressDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPoint at = clientOrigin_ + TProgressLayout::PictureAt;
  DrawTransparentBitmap(painter, DialogBitmap(TDialogBitmap::Send), at.x(), at.y(), TProgressLayout::PictureSize,
                        TProgressLayout::PictureSize);
  if (!firstPaintSeen_) {
    firstPaintSeen_ = true;
    // After this paint has finished, outside the paint event.
    if (onFirstPaint_) QTimer::singleShot(0, this, [this] { onFirstPaint_(); });
  }
}

void TProgressDialog::closeEvent(QCloseEvent* event) {
  if (model_.Closed()) event->accept();
  else event->ignore();
}

void TProgressDialog::reject() {
  if (model_.Closed()) QDialog::reject();
}

TProgressSession::TProgressSession(const TDialogRequest& request, int channel, TDialogEnvironment environment,
                                   int idleLimitMs)
    : channel_(channel), dialog_(request, std::move(environment)) {
  notifier_ = new QSocketNotifier(static_cast<qintptr>(channel_), QSocketNotifier::Read, this);
  notifier_->setEnabled(false);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadChannel(); });
  idle_.setSingleShot(true);
  idle_.setInterval(idleLimitMs);
  connect(&idle_, &QTimer::timeout, this, [this] { Finish(TProgressEnd::Idle); });
  dialog_.OnFirstPaint([this] { Painted(); });
  dialog_.OnNotPainted([this] { Finish(TProgressEnd::NotPainted); });
}

TProgressSession::~TProgressSession() { notifier_->setEnabled(false); }

void TProgressSession::Start() {
  dialog_.show();
  // Messages may already wait: the reporter sends as soon as it likes.
  notifier_->setEnabled(true);
  idle_.start();
}

void TProgressSession::Painted() {
  if (end_ != TProgressEnd::Running) return;
  TDialogReply reply;
  reply.DialogPainted = true;
  if (!WriteDialogFrame(channel_, EncodeDialogReply(reply), ReplyWriteWaitMs)) Finish(TProgressEnd::ChannelEnded);
}

void TProgressSession::ReadChannel() {
  // Every message that has arrived, in order; each one is short and arrives whole.
  do {
    std::string body;
    if (!ReadDialogFrame(channel_, body, FramePieceWaitMs)) {
      Finish(TProgressEnd::ChannelEnded);
      return;
    }
    idle_.start();
    const std::optional<TDialogMessage> message = DecodeDialogMessage(body);
    if (!message || message->Kind != TDialogMessageKind::Progress) continue;  // not for this window
    dialog_.Apply(message->Progress);
    if (message->Progress.Close) {
      Finish(TProgressEnd::Closed);
      return;
    }
  } while (end_ == TProgressEnd::Running && Readable(channel_));
}

void TProgressSession::Finish(TProgressEnd end) {
  if (end_ != TProgressEnd::Running) return;
  end_ = end;
  notifier_->setEnabled(false);
  idle_.stop();
  if (end == TProgressEnd::NotPainted) {
    // Nobody saw it: the reporter goes on without a progress display.
    TDialogReply reply;
    reply.DialogUnavailable = true;
    WriteDialogFrame(channel_, EncodeDialogReply(reply), ReplyWriteWaitMs);
  }
  if (!dialog_.Model().Closed()) dialog_.Apply({false, {}, -1, true});
  if (onEnd_) onEnd_(end);
}

int RunProgressWindow(const TDialogRequest& request, int channel, const TDialogEnvironment& environment) {
  TProgressSession session(request, channel, environment);
  QEventLoop loop;
  session.OnEnd([&loop](TProgressEnd) { loop.quit(); });
  session.Start();
  if (session.End() == TProgressEnd::Running) loop.exec();
  return session.End() == TProgressEnd::NotPainted ? 1 : 0;
}

}  // namespace dz
