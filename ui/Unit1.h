#pragma once
// The correction window.
#include <QWidget>

class TForm1 : public QWidget {
 public:
  explicit TForm1(QWidget* parent = nullptr);

  // Creation handler: sets the size and reads the server address.
  void FormCreate();

 private:
  void DoCreate();
};
