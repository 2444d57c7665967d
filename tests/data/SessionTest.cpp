// The database session: opening by itself, login and network failures, direct execution.
#include <gtest/gtest.h>

#include "EDatabaseError.h"
#include "PharmacyFixture.h"

namespace {
// Opens Componentes and turns an EDatabaseError into its message. The marker text means the open
// succeeded.
class SessionTest : public PharmacyFixture {
 protected:
  std::string OpenError() {
    try {
      dm_->Componentes.Open();
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

// The connection starts closed, and the first dataset Open connects it. No transaction is left
// open once the read has finished.
TEST_F(SessionTest, OpensByItselfAtFirstUseWithTheProgramsSettings) {
  EXPECT_FALSE(dm_->SQLConnection1.Connected());
  dm_->Componentes.Open();
  EXPECT_TRUE(dm_->SQLConnection1.Connected());
  EXPECT_FALSE(dm_->SQLConnection1.InTransaction());  // reading left no transaction open
}

TEST_F(SessionTest, UnreachableServerRaisesTheClientMessageAndTheNextActionRetries) {
  // DataModuleCreate points the connection at a new address before any use. The client's network
  // message then surfaces in the exception, and neither the connection nor the dataset stays open.
  dm_->DataModuleCreate("127.0.0.1/3099");  // nothing listens on that port
  const std::string error = OpenError();
  EXPECT_NE(error.find("Unable to complete network request"), std::string::npos) << error;
  EXPECT_FALSE(dm_->SQLConnection1.Connected());
  EXPECT_FALSE(dm_->Componentes.Active());

  // Attaching the fixture's server again is enough for the next Open to connect, so a failed
  // connect leaves nothing that blocks a retry.
  db_->Attach(*dm_);
  dm_->Componentes.Open();
  EXPECT_EQ(dm_->Componentes.RecordCount(), 5);
}

TEST_F(SessionTest, RefusedLoginCarriesTheServerMessage) {
  // Changing the Password parameter before first use makes the login fail. The server's refusal
  // text is kept in the message, and the connection stays closed.
  dm_->SQLConnection1.Params.SetValue("Password", "errada");
  const std::string error = OpenError();
  EXPECT_NE(error.find("user name and password are not defined"), std::string::npos) << error;
  EXPECT_FALSE(dm_->SQLConnection1.Connected());
}

TEST_F(SessionTest, EmptyServerAddressFailsAtFirstUse) {
  // An empty server address still produces a Database value, made of the local path with nothing
  // before the colon. The failure only shows at the first Open.
  dm_->DataModuleCreate("");
  EXPECT_EQ(dm_->SQLConnection1.Params.Value("Database"), ":C:\\torvanis\\dados\\torvanis.bd");
  EXPECT_NE(OpenError(), "(no error)");
}

TEST_F(SessionTest, DirectStatementIsCommittedWhenItCompletes) {
  // ExecuteDirect connects if needed and returns the count of rows changed, here the two rows of
  // ESTACAO '01'. No transaction remains afterwards. The check reads through db_, another path, so
  // it only counts the rows if the update was committed.
  EXPECT_EQ(dm_->SQLConnection1.ExecuteDirect(
                "update PEDIDOS set DATA_CONF_ENTREGA = DATAPEDIDO, DATAPEDIDO = '2025-01-31' where ESTACAO = '01'"),
            2);
  EXPECT_TRUE(dm_->SQLConnection1.Connected());
  EXPECT_FALSE(dm_->SQLConnection1.InTransaction());
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATAPEDIDO = '2025-01-31' and "
                        "DATA_CONF_ENTREGA in ('2024-03-10', '2024-03-15')"),
            "2");
}

// The server refuses a null NPEDIDO, and its message names the column. All three rows still have
// NPEDIDO afterwards, and the same session can open a dataset again.
TEST_F(SessionTest, RejectedDirectStatementRaisesTheServerMessageAndChangesNothing) {
  try {
    dm_->SQLConnection1.ExecuteDirect("update PEDIDOS set NPEDIDO = null where ESTACAO = '01'");
    FAIL() << "a null key must be refused";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NPEDIDO"), std::string::npos) << e.what();
  }
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where NPEDIDO is not null"), "3");
  dm_->Componentes.Open();  // the session is still usable
}

TEST_F(SessionTest, AccentedTextRoundTripsThroughDirectStatements) {
  // Accented letters and the dash written by ExecuteDirect come back unchanged through the
  // dataset, so FindKey's exact match finds them.
  dm_->SQLConnection1.ExecuteDirect("update COMPONEN set COMPONENTE = 'Óleo de rícino – açaí' where CODIGO = '004'");
  dm_->Componentes.Open();
  EXPECT_TRUE(dm_->Componentes.FindKey("Óleo de rícino – açaí"));
  EXPECT_EQ(dm_->Componentes.FieldByName("CODIGO").AsString(), "004");
}
}  // namespace
