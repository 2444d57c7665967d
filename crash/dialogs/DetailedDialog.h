#pragma once
// The detailed failure dialog: the message, OK and the boxes for sending, the screenshot
// and the clipboard, and a details button that unfolds the whole report in tab pages.
// A thin view over TDetailedDialogModel, laid out by TDetailedLayout on every resize.
#include <QDialog>
#include <QMargins>
#include <QUrl>

#include <functional>
#include <memory>

#include "dialogs/ClassicDialog.h"
#include "dialogs/DetailedDialogModel.h"
#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogFrame.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabBar;
class QTextEdit;

namespace dz {

// One report page: its title line above the page's text, read-only.
class TDetailsPageWidget : public QWidget {
 public:
  static constexpr int TitleHeight = 20;
  TDetailsPageWidget(TDetailsPage page, const QString& title, const QString& content, const TDialogFonts& fonts,
                     QWidget* parent);
  TDetailsPage Page() const { return page_; }
  QLabel* Title() const { return title_; }
  QTextEdit* Content() const { return content_; }
  // A list page shows its rows in `body` (owned by the page) instead of the text.
  void SetBody(QWidget* body);
  QWidget* Body() const { return body_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TDetailsPage page_;
  QLabel* title_;
  QTextEdit* content_;
  QWidget* body_ = nullptr;
};

class TDetailedDialog : public QDialog {
 public:
  using TOpenUrl = std::function<void(const QUrl&)>;

  TDetailedDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent, TDialogEnvironment environment = {});
  ~TDetailedDialog() override;

  TDetailedDialogModel& Model() { return *model_; }
  const TDetailedLayout& Layout() const { return layout_; }
  // The reply so far; final once the dialog has finished.
  TDialogReply Reply() const;
  bool Painted() const { return guard_->Painted(); }
  const TDialogGuard& Guard() const { return *guard_; }
  // How the support link opens its address (the desktop's browser unless replaced).
  void SetUrlOpener(TOpenUrl open) { openUrl_ = std::move(open); }

  QLabel* MessageLabel() const { return message_; }
  QWidget* TabControl() const { return tabControl_; }
  QTabBar* TabBar() const { return tabBar_; }
  TDetailsPageWidget* CurrentPage() const { return page_; }
  QPushButton* ExitButton() const { return exit_; }
  QPushButton* HelpButton() const { return help_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* DetailsButton() const { return details_; }
  QCheckBox* SendBox() const { return sendBox_; }
  QCheckBox* ScreenshotBox() const { return screenshotBox_; }
  QCheckBox* CopyBox() const { return copyBox_; }
  TLinkLabel* SupportLink() const { return support_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape

 private:
  void ApplyForm();
  void PlaceControls();
  void PlacePage();
  void ShowPage(TDetailsPage page);
  QWidget* MakeListPage(TDetailsPage page);
  void ShowRichText(TDetailsPage page);
  void ToggleDetails();
  void OpenSupportPage();
  void Apply(TDetailedOutcome outcome);

  // With the painted caption the window is frameless and its client area sits inside
  // these margins; otherwise they are empty.
  bool OwnCaption() const { return !clientMargins_.isNull(); }

  TDialogEnvironment environment_;
  QMargins clientMargins_;
  TDialogFonts fonts_;
  std::unique_ptr<TDetailedDialogModel> model_;
  TDetailedMeasures measures_;
  TDetailedLayout layout_;
  QRect compactMessage_;
  QRect work_;
  TDialogGuard* guard_ = nullptr;
  TOpenUrl openUrl_;
  QLabel* message_;
  QWidget* tabControl_;
  QTabBar* tabBar_;
  QFrame* pane_;
  TDetailsPageWidget* page_ = nullptr;
  QPushButton *exit_, *help_, *ok_, *details_;
  QCheckBox *sendBox_, *screenshotBox_, *copyBox_;
  TLinkLabel* support_;
};

}  // namespace dz
