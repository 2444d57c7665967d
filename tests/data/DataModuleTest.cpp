// Reading, navigating and searching the data module's datasets on a real server.
#include <gtest/gtest.h>

#include "EDatabaseError.h"
#include "PharmacyFixture.h"

namespace {
// Adds a column reader on top of the pharmacy fixture, whose dm_ and db_ members these tests use
// for the data module's datasets and for direct access to the server.
class DataModuleTest : public PharmacyFixture {
 protected:
  // Walks the dataset from First until Eof and collects one field as text. It leaves the cursor
  // past the last row with Eof set, so the caller's earlier position is lost. An empty dataset
  // gives an empty vector. Callers pass field names in mixed case ("COMPONENTE", "NomeFantasia"),
  // which relies on FieldByName ignoring case.
  std::vector<std::string> Column(TClientDataSet& ds, const std::string& field) {
    std::vector<std::string> values;
    for (ds.First(); !ds.Eof(); ds.Next()) values.push_back(ds.FieldByName(field).AsString());
    return values;
  }
};

// Runs the action and returns the message of any EDatabaseError it throws, or a marker text when
// nothing is thrown. Other exception types pass through and fail the test.
template <typename F>
std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

// The five rows come back sorted by the COMPONENTE index. That order places accented initials by
// their base letter, with Á before B and Ô between B and V, and not by byte value.
TEST_F(DataModuleTest, RawMaterialsOpenInIndexOrderWithAccentsIntact) {
  TClientDataSet& c = dm_->Componentes;
  c.Open();
  EXPECT_EQ(c.RecordCount(), 5);
  EXPECT_EQ(c.FieldByName("Componente").AsString(), "Ácido fólico");  // current row = first in index order
  EXPECT_EQ(Column(c, "COMPONENTE"),
            (std::vector<std::string>{"Ácido fólico", "Biotina", "Ômega 3", "Vitamina C", "Zinco quelato"}));
}

// FindKey matches the whole indexed text exactly. Case, accents, a trailing blank, a bare prefix,
// an empty string and text with no Windows-1252 bytes each make it return false.
TEST_F(DataModuleTest, FindExactIsCaseAndAccentSensitive) {
  struct Case { const char* text; bool found; const char* codigo; };
  const Case cases[] = {
      {"Vitamina C", true, "001"},  {"Ácido fólico", true, "002"}, {"vitamina c", false, nullptr},
      {"VITAMINA C", false, nullptr}, {"Acido folico", false, nullptr}, {"Vitamina", false, nullptr},
      {"Vitamina C ", false, nullptr}, {"", false, nullptr}, {"漢字", false, nullptr},
  };
  TClientDataSet& c = dm_->Componentes;
  c.Open();
  for (const Case& k : cases) {
    // Each lookup starts from the first row, so the result can't depend on where the previous case
    // left the cursor.
    c.First();
    EXPECT_EQ(c.FindKey(k.text), k.found) << k.text;
    // Only a hit has its CODIGO checked, because a miss proves nothing about the current row.
    if (k.found) {
      EXPECT_EQ(c.FieldByName("CODIGO").AsString(), k.codigo) << k.text;
    }
  }
}

// FindNearest moves to the first name at or after the text in index order, which ignores case and
// accents. For example "vit" lands on "Vitamina C", "ômega" on "Ômega 3", and "Bz" skips past
// "Biotina" to "Ômega 3". "" and "0" land on the first row. Text beyond every name ("zzzz") stops
// on the last row and does not reach Eof.
TEST_F(DataModuleTest, FindNearestSelectsTheFirstNameAtOrAfterTheText) {
  struct Case { const char* text; const char* current; };
  const Case cases[] = {
      {"", "Ácido fólico"},        {"0", "Ácido fólico"},       {"b", "Biotina"},
      {"Bz", "Ômega 3"},           {"vit", "Vitamina C"},       {"Vitamina C", "Vitamina C"},
      {"ômega", "Ômega 3"},        {"zzzz", "Zinco quelato"},
  };
  TClientDataSet& f = dm_->Componentes;
  f.Open();
  for (const Case& k : cases) {
    f.First();
    f.FindNearest(k.text);
    EXPECT_FALSE(f.Eof()) << k.text;
    EXPECT_EQ(f.FieldByName("COMPONENTE").AsString(), k.current) << k.text;
  }
}

// Forneced comes out ordered by NomeFantasia, with LongSupplier first, and FindKey searches that
// field. The match is then read back through its codigo field.
TEST_F(DataModuleTest, SuppliersSearchOnTradeName) {
  TClientDataSet& f = dm_->Forneced;
  f.Open();
  EXPECT_EQ(Column(f, "NomeFantasia"), (std::vector<std::string>{LongSupplier, "Fagron", "Galena"}));
  EXPECT_TRUE(f.FindKey("Galena"));
  EXPECT_EQ(f.FieldByName("codigo").AsString(), "0001");
}

TEST_F(DataModuleTest, NavigatesInResultOrderAndReadsValuesAsText) {
  // Replacing SQLDS_Pedidos.CommandText before opening PEDIDOS changes the rows the client dataset
  // fetches. PEDIDOS has no active index, so rows stay in the server's ORDER BY.
  dm_->SQLDS_Pedidos.CommandText =
      "select ESTACAO, NPEDIDO, NOME, DATAPEDIDO, PRECOFINAL from PEDIDOS order by ESTACAO desc, NPEDIDO";
  TClientDataSet& p = dm_->PEDIDOS;
  p.Open();
  EXPECT_EQ(p.RecordCount(), 3);
  EXPECT_EQ(p.FieldByName("ESTACAO").AsString(), "02");
  EXPECT_EQ(p.FieldByName("npedido").AsString(), "1");
  // Dates read as text come back in year-month-day form, and a null column reports IsNull and not
  // an empty string.
  EXPECT_EQ(p.FieldByName("DataPedido").AsString(), "2024-04-02");
  EXPECT_TRUE(p.FieldByName("PRECOFINAL").IsNull());
  EXPECT_EQ(Column(p, "NOME"), (std::vector<std::string>{"Luís", "José", "Ana"}));
  // Column has already run the cursor off the end. A further Next keeps Eof set and leaves the
  // current row on the last record.
  EXPECT_TRUE(p.Eof());
  p.Next();
  EXPECT_TRUE(p.Eof());
  EXPECT_EQ(p.FieldByName("NOME").AsString(), "Ana");  // past the end stays on the last row
}

// Calling Open on an active dataset does nothing: a row inserted on the server meanwhile stays
// invisible and the cursor stays on the second row. Only Close followed by Open fetches again.
TEST_F(DataModuleTest, OpeningAnOpenDatasetKeepsItsRowsAndPosition) {
  TClientDataSet& c = dm_->Componentes;
  c.Open();
  c.Next();
  // The insert goes through db_->Admin() and not through the data module, so the dataset can only
  // see it by fetching again.
  db_->Admin().ExecuteDirect("insert into COMPONEN (CODIGO, COMPONENTE) values ('006', 'Alantoína')");
  c.Open();
  EXPECT_EQ(c.RecordCount(), 5);
  EXPECT_EQ(c.FieldByName("COMPONENTE").AsString(), "Biotina");
  c.Close();
  c.Open();  // a new opening fetches fresh rows
  EXPECT_EQ(c.RecordCount(), 6);
}

// A query that matches nothing opens with RecordCount 0 and Eof already true, so a First/Eof loop
// like Column's runs zero times.
TEST_F(DataModuleTest, EmptyResultIsAtEndOfRows) {
  dm_->SQLDS_Pedidos.CommandText = "select ESTACAO, NPEDIDO from PEDIDOS where NPEDIDO = 99";
  dm_->PEDIDOS.Open();
  EXPECT_EQ(dm_->PEDIDOS.RecordCount(), 0);
  EXPECT_TRUE(dm_->PEDIDOS.Eof());
}

// Every EDatabaseError message begins with the dataset's name and a colon. In order, the checks
// are: RecordCount on a closed dataset, FindKey with no index, an unknown field, a write outside
// Edit, and, after Edit, text that doesn't parse as an integer for NPEDIDO.
TEST_F(DataModuleTest, DatasetErrorsCarryTheComponentName) {
  dm_->SQLDS_Pedidos.CommandText = "select ESTACAO, NPEDIDO from PEDIDOS";
  TClientDataSet& p = dm_->PEDIDOS;
  EXPECT_EQ(ErrorOf([&] { p.RecordCount(); }), "PEDIDOS: Cannot perform this operation on a closed dataset");
  p.Open();
  EXPECT_EQ(ErrorOf([&] { p.FindKey("01"); }), "PEDIDOS: No index currently active");
  EXPECT_EQ(ErrorOf([&] { p.FieldByName("LOTE"); }), "PEDIDOS: Field 'LOTE' not found");
  EXPECT_EQ(ErrorOf([&] { p.FieldByName("NPEDIDO").SetAsString("3"); }), "PEDIDOS: Dataset not in edit or insert mode");
  p.Edit();
  EXPECT_EQ(ErrorOf([&] { p.FieldByName("NPEDIDO").SetAsString("três"); }), "PEDIDOS: 'três' is not a valid integer value");
}

// The server's own error text, including the unknown column's name, reaches the exception. A
// failed Open leaves the dataset inactive.
TEST_F(DataModuleTest, ServerRejectingTheStatementRaisesItsMessage) {
  dm_->SQLDS_Pedidos.CommandText = "select NADA from PEDIDOS";
  const std::string error = ErrorOf([&] { dm_->PEDIDOS.Open(); });
  EXPECT_NE(error.find("Column unknown"), std::string::npos) << error;
  EXPECT_NE(error.find("NADA"), std::string::npos) << error;
  EXPECT_FALSE(dm_->PEDIDOS.Active());
}
}  // namespace
