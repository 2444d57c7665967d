// The correction window's creation: caption, size and the server address it reads.
#include <gtest/gtest.h>

#include "Globals.h"
#include "Form1Window.h"

namespace {
TEST(Form1, CreationSetsCaptionSizeAndReadsTheServerAddress) {
  IPServidor.clear();
  TForm1Window form;
  EXPECT_EQ(form.windowTitle().toStdString(), "  Corrigir lotes/fornecedores/data em pedidos já fechados");
  EXPECT_EQ(form.width(), 561);
  EXPECT_EQ(form.height(), 440);
  EXPECT_EQ(IPServidor, "127.0.0.1");  // from the TORVANIS.INI the build writes beside the programs
  EXPECT_FALSE(PastaExe.empty());
}
}  // namespace
