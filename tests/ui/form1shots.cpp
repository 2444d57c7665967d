// form1shots: saves screenshots of the correction window at start and with each picker
// open, for a person to check the layout. Run under a display (scripts/screenshots.sh).
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "Form1Window.h"
#include "Globals.h"
#include "MessageBox.h"
#include "TApplication.h"
#include "UDM.h"
#include "UndoJournal.h"

namespace {
void Shot(TForm1Window& form, const QString& file) {
  QTest::qWait(200);
  const QPixmap pixels = form.screen()->grabWindow(form.winId());
  if (!pixels.save(file)) std::fprintf(stderr, "form1shots: cannot write %s\n", qPrintable(file));
}

void Press(TForm1Window& form, TControl control, Qt::Key key) { QTest::keyClick(form.Widget(control), key); }
}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: form1shots FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + "/";
  app.SetOnException([](std::exception_ptr e) {
    std::fprintf(stderr, "form1shots: %s\n", ExceptionMessage(e).c_str());
    std::exit(1);
  });

  TDM dm;  // outlives the window's grids
  TForm1Window form;
  QTemporaryDir journalFolder;  // the runs it makes are journalled there, and forgotten
  TUndoJournal journal(journalFolder.filePath("corrigelotes.journal").toStdString());
  Diario = &journal;
  form.move(20, 20);
  form.show();
  DM = &dm;
  dm.DataModuleCreate(IPServidor);
  form.BindData(dm);
  if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "form1shots: the window did not appear\n");
  form.activateWindow();

  Shot(form, folder + "1-start.png");

  form.SetFocus(TControl::Edit1);
  QTest::keyClicks(form.Widget(TControl::Edit1), "VIT");
  Press(form, TControl::Edit1, Qt::Key_Return);
  Shot(form, folder + "2-materia-prima.png");
  Press(form, TControl::DBGrid1, Qt::Key_Return);

  form.SetText(TControl::NovoLote, "L2026-12");
  form.SetFocus(TControl::Edit2);
  QTest::keyClicks(form.Widget(TControl::Edit2), "Ga");
  Press(form, TControl::Edit2, Qt::Key_Return);
  Shot(form, folder + "3-fornecedor.png");
  Press(form, TControl::DBGrid2, Qt::Key_Return);
  Shot(form, folder + "4-preenchida.png");

  // A correction over the demo database; its closing message goes to the console.
  SetMessageBox([](const std::string&, const std::string& text) { std::printf("form1shots: %s\n", text.c_str()); });
  form.SetText(TControl::DataI, "01/01/21");
  form.SetText(TControl::DataF, "31/03/21");
  QTest::mouseClick(form.Widget(TControl::BitBtn1), Qt::LeftButton);
  Shot(form, folder + "5-corrigido.png");

  // The supplier picker over the result text, which is hidden and shown again
  // meanwhile: the picker stays on top.
  form.SetText(TControl::Edit2, "Zz");
  form.SetFocus(TControl::Edit2);
  Press(form, TControl::Edit2, Qt::Key_Return);
  QTest::mouseDClick(form.Widget(TControl::Label11), Qt::LeftButton);
  form.Logic().Label11DblClick();
  Shot(form, folder + "6-fornecedor-sobre-resultado.png");
  Press(form, TControl::DBGrid2, Qt::Key_Escape);

  form.SetBounds(TControl::Panel3, Panel3Shown);  // the wait notice of the re-dating
  form.SetVisible(TControl::Panel3, true);
  Shot(form, folder + "7-aguarde.png");
  std::printf("form1shots: 7 screenshots in %s\n", qPrintable(folder));
  DM = nullptr;
  Diario = nullptr;
  return 0;
}
