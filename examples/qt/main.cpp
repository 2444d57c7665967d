// A window with two buttons that fail on purpose: "Crash" writes through a null pointer,
// "Throw" throws out of its click handler (handed to the reporter, and the window goes
// on). `qt_example --click crash|throw` presses the button by itself once shown.
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "dz/QtIntegration.h"

namespace {
volatile int* volatile nowhere = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *nowhere = 42; }

__attribute__((noinline)) void CountTheStock() { throw std::runtime_error("the stock count went negative"); }
}  // namespace

int main(int argc, char** argv) {
  // Its glue with the reporter; an exception escaping a click goes to the reporter.
  didazizez::Application app(argc, argv);
  QWidget window;
  window.setWindowTitle("Crash reporter Qt example");
  auto* crash = new QPushButton("Crash", &window);
  auto* fail = new QPushButton("Throw", &window);
  auto* layout = new QHBoxLayout(&window);
  layout->addWidget(crash);
  layout->addWidget(fail);
  QObject::connect(crash, &QPushButton::clicked, [] { WriteThroughNull(); });
  QObject::connect(fail, &QPushButton::clicked, [] { CountTheStock(); });
  window.show();
  if (argc == 3 && std::strcmp(argv[1], "--click") == 0) {
    QPushButton* button = std::strcmp(argv[2], "crash") == 0 ? crash : fail;
    QTimer::singleShot(100, button, &QPushButton::click);
    QTimer::singleShot(3000, &app, &QApplication::quit);  // after a throw, the window went on
  } else if (argc != 1) {
    std::fputs("usage: qt_example [--click crash|throw]\n", stderr);
    return 2;
  }
  return app.exec();
}
