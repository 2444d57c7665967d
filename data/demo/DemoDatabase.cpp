/*
 * Builds a demo database through the program's connection classes. CreateEmptyDatabase makes the
 * file, ConnectTo sets the connection parameters and CreateSchema runs the schema statements.
 * FillDemoData then writes the supplier and raw-material catalogues, followed by the orders and
 * their formula lines. Every value goes over as text, with strings converted to Windows-1252 to
 * match the character set set on both the file and the connection. All random choices come from
 * one mt19937 seeded from the options, which FillCatalogue and the order loop share by reference.
 */
#include "DemoDatabase.h"

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "EDatabaseError.h"
#include "Schema.h"
#include "Win1252.h"

namespace {
const std::vector<std::string> MateriasPrimas = {
    "Ácido fólico", "Ácido ascórbico", "Ácido hialurônico", "Ácido glicólico", "Ácido salicílico",
    "Ácido retinoico", "Vitamina C", "Vitamina E", "Vitamina D3", "Vitamina B12", "Vitamina A palmitato",
    "Cafeína anidra", "Melatonina", "Óleo de amêndoas doces", "Glicerina bidestilada", "Ureia",
    "Minoxidil", "Finasterida", "Pantotenato de cálcio", "Biotina", "Zinco quelato", "Magnésio dimalato",
    "Colágeno hidrolisado", "Cloridrato de metformina", "Ômega 3", "Coenzima Q10", "Resveratrol",
    "Dexpantenol", "Alantoína", "Niacinamida", "Cetoconazol", "Hidroquinona", "Citrato de potássio",
    "Sulfato ferroso", "Cápsula gelatinosa incolor", "Lactose monoidratada", "Talco farmacêutico",
    "Amido de milho", "Estearato de magnésio", "Álcool cetoestearílico", "Vaselina sólida",
    "Lanolina anidra", "Essência de lavanda", "Extrato seco de Ginkgo biloba", "Própolis",
    "Cúrcuma longa", "Berberina", "Spirulina", "Picolinato de cromo", "Triptofano", "Glutamina",
    "Creatina monoidratada", "Passiflora incarnata", "Valeriana", "Castanha-da-índia", "Silimarina"};

const std::vector<std::string> Fornecedores = {
    "Galena", "Fagron", "Pharma Nostra", "Deg", "Via Farma", "Henrifarma", "Purifarma",
    "Natural Pharma", "Mapric", "Infinity Pharma", "Florien", "Sarfam", "Embrafarma", "Gemini",
    "Valdequímica", "Dinâmica", "Pharmaspecial", "Alquimia", "Consulfarma",
    "Distribuidora Farmacêutica São João Ltda"};

const std::vector<std::string> Nomes = {
    "Maria da Conceição", "José Antônio Ribeiro", "Ana Lúcia Ferreira", "João Batista Gonçalves",
    "Francisca Araújo", "Antônio Carlos Souza", "Márcia Helena Pereira", "Luís Fernando Lima",
    "Patrícia Gomes", "Sebastião Alves", "Cláudia Regina Rocha", "Raimundo Nonato Dias"};

const std::vector<std::string> Medicos = {
    "Dra. Beatriz Magalhães", "Dr. Otávio Brandão", "Dra. Letícia Camargo", "Dr. Vinícius Prado",
    "Dra. Sônia Falcão", "Dr. Rogério Tavares"};

const std::vector<std::string> Unidades = {"mg", "g", "mcg", "UI", "ml", "%"};

using Params = std::vector<FbValue>;

// Characters with no Windows-1252 byte arrive in the database as '?'.
FbValue Text(const std::string& utf8) { return FbValue::Of(Utf8ToWin1252Lossy(utf8)); }
FbValue Number(long long n) { return FbValue::Of(std::to_string(n)); }
// Two decimals, e.g. 1234 / 100.0 prints "12.34".
FbValue Decimal(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", d);
  return FbValue::Of(b);
}
// Month and day are not checked; callers keep the day at 28 or below so every month is valid.
FbValue Date(int year, int month, int day) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
  return FbValue::Of(b);
}

// A prepared INSERT with one parameter per listed column.
class Inserter {
 public:
  // For table T with columns A and B the prepared text is "insert into T (A, B) values (?, ?)". It
  // is prepared in the connection's transaction when the object is built, so a transaction must
  // already be started.
  Inserter(TSQLConnection& c, const std::string& table, const std::vector<std::string>& cols)
      : connection_(c), statement_(c.Attachment()) {
    std::string names, marks;
    for (const auto& col : cols) {
      names += (names.empty() ? "" : ", ") + col;
      marks += marks.empty() ? "?" : ", ?";
    }
    statement_.Prepare(c.Transaction(), "insert into " + table + " (" + names + ") values (" + marks + ")");
  }
  // Runs in the connection's current transaction.
  void Row(const Params& values) { statement_.Execute(connection_.Transaction(), values); }

 private:
  TSQLConnection& connection_;
  FbStatement statement_;
};

// Left-pads with zeros to `width`: Codigo(7, 6) is "000007". A longer number is kept whole:
// Codigo(12345, 3) is "12345".
std::string Codigo(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// Cuts to `chars` characters rather than UTF-8 bytes, since each Windows-1252 character is one
// byte: "Ácido fólico" cut to 5 is "Ácido". Characters with no Windows-1252 form come back as '?'.
std::string Cut(const std::string& utf8, std::size_t chars) {
  std::string bytes = Utf8ToWin1252Lossy(utf8);
  if (bytes.size() > chars) bytes.resize(chars);
  return Win1252ToUtf8(bytes);
}

struct Catalogue {
  std::vector<std::string> materials;
  std::vector<std::string> suppliers;
};

Catalogue FillCatalogue(TSQLConnection& c, int orders, std::mt19937& rng) {
  Catalogue cat;
  // Larger databases carry more raw materials: strengths of the base names.
  const int extra = orders / 400;
  cat.materials = MateriasPrimas;
  for (int i = 0; i < extra; ++i)
    cat.materials.push_back(MateriasPrimas[i % MateriasPrimas.size()] + " " + std::to_string(5 * (i / MateriasPrimas.size() + 1)) + "%");
  cat.suppliers = Fornecedores;

  // CODIGO is the material's position plus one, six digits wide, the same code the order lines
  // store in CODIGOCOMP.
  Inserter componen(c, "COMPONEN", {"CODIGO", "COMPONENTE", "GRUPO", "UNID", "FORNECEDOR", "LOTE", "QDEESTOQUE", "PRECOR"});
  for (std::size_t i = 0; i < cat.materials.size(); ++i)
    componen.Row({Text(Codigo(static_cast<int>(i + 1), 6)), Text(cat.materials[i]), Text("MP"),
                  Text(Unidades[i % Unidades.size()]), Text(cat.suppliers[rng() % cat.suppliers.size()]),
                  Text("L" + Codigo(static_cast<int>(rng() % 100000), 5)),
                  FbValue::Of(std::to_string(rng() % 5000) + ".5"), Decimal((rng() % 100000) / 100.0)});

  // Supplier codes are four digits wide. NOME adds " Comércio" and is cut to 40 characters, while
  // NOMEFANTASIA keeps the bare name.
  Inserter forneced(c, "FORNECED", {"CODIGO", "NOME", "NOMEFANTASIA", "CIDADE", "ESTADO", "PRAZO_PAGAMENTO"});
  for (std::size_t i = 0; i < cat.suppliers.size(); ++i)
    forneced.Row({Text(Codigo(static_cast<int>(i + 1), 4)), Text(Cut(cat.suppliers[i] + " Comércio", 40)),
                  Text(cat.suppliers[i]), Text(i % 2 ? "São Paulo" : "Ribeirão Preto"), Text("SP"),
                  Number(30)});
  return cat;
}
}  // namespace

// Page size 8192 and WIN1252 as the default character set; the last argument is the dialect, the
// same 3 that ConnectTo asks for.
void CreateEmptyDatabase(const DemoDatabaseOptions& o) {
  FbAttachment::CreateDatabase("create database '" + o.database + "' user '" + o.user + "' password '" +
                                   o.password + "' page_size 8192 default character set WIN1252",
                               3);
}

void ConnectTo(TSQLConnection& c, const DemoDatabaseOptions& o) {
  // The connection declares WIN1252, the same set the file was created with and the one Text
  // encodes to.
  c.Params = {{"Database", o.database}, {"User_Name", o.user}, {"Password", o.password},
              {"ServerCharSet", "WIN1252"}, {"SQLDialect", "3"}};
}

void CreateSchema(TSQLConnection& c) {
  for (const std::string& statement : SchemaStatements()) c.ExecuteDirect(statement);
}

void FillDemoData(TSQLConnection& c, const DemoDatabaseOptions& o,
                  const std::function<void(int, int)>& progress) {
  std::mt19937 rng(o.seed);
  // The catalogue rows share this first transaction with the first slice of orders.
  c.StartTransaction();
  Catalogue cat = FillCatalogue(c, o.orders, rng);
  Inserter pedidos(c, "PEDIDOS",
                   {"ESTACAO", "NPEDIDO", "NOME", "FONE", "MEDICO", "DATAPEDIDO", "HORAPEDIDO", "TIPOPEDIDO",
                    "QDEFORMULAS", "PRECOFINAL", "PAGO", "PRONTO", "ENTREGUE", "CRM"});
  Inserter compedid(c, "COMPEDID",
                    {"ESTACAO", "NPEDIDO", "NFORMULA", "COMPONENTE", "QDE", "UNID", "VALOR", "ORDEM", "LOTE",
                     "FORNECEDOR", "CODIGOCOMP"});
  // Order dates fall between 2021 and 2026, on days 1 to 28.
  const int firstYear = 2021, years = 6;
  for (int n = 1; n <= o.orders; ++n) {
    // Stations cycle "02", "03", "01" for orders 1, 2, 3.
    const std::string estacao = Codigo(1 + n % 3, 2);
    const int formulas = 1 + static_cast<int>(rng() % 3);
    // NPEDIDO is the loop counter, so it differs for every order; HORAPEDIDO falls between 08:00
    // and 17:59.
    pedidos.Row({Text(estacao), Number(n), Text(Nomes[rng() % Nomes.size()]),
                  Text("(16) 3" + Codigo(static_cast<int>(rng() % 10000000), 7)),
                  Text(Medicos[rng() % Medicos.size()]),
                  Date(firstYear + static_cast<int>(rng() % years), 1 + static_cast<int>(rng() % 12),
                       1 + static_cast<int>(rng() % 28)),
                  FbValue::Of(Codigo(8 + static_cast<int>(rng() % 10), 2) + ":" + Codigo(static_cast<int>(rng() % 60), 2) + ":00"),
                  Text("MANIP"), Number(formulas), Decimal(20 + (rng() % 40000) / 100.0), Text("S"), Text("S"),
                  Text("S"), Text(Codigo(static_cast<int>(rng() % 99999), 5))});
    for (int f = 1; f <= formulas; ++f) {
      std::set<std::size_t> used;
      // Each formula draws 2 to 6 materials and skips a repeated draw. A formula can therefore
      // hold fewer lines and ORDEM can have gaps, but no material index appears twice in one
      // formula.
      const int parts = 2 + static_cast<int>(rng() % 5);
      for (int k = 0; k < parts; ++k) {
        std::size_t m = rng() % cat.materials.size();
        if (!used.insert(m).second) continue;
        compedid.Row({Text(estacao), Number(n), Number(f), Text(Cut(cat.materials[m], 40)),
                       FbValue::Of(std::to_string(1 + rng() % 500)), Text(Unidades[m % Unidades.size()]),
                       Decimal((rng() % 5000) / 100.0), Number(k + 1),
                       Text("L" + Codigo(static_cast<int>(rng() % 100000), 5)),
                       Text(Cut(cat.suppliers[rng() % cat.suppliers.size()], 35)), Text(Codigo(static_cast<int>(m + 1), 6))});
      }
    }
    // The last order also triggers a commit, so progress always ends on the total; the transaction
    // started after it is closed by the final Commit.
    if (n % 5000 == 0 || n == o.orders) {
      c.Commit();  // in slices, so a large fill does not hold one huge transaction
      if (progress) progress(n, o.orders);
      c.StartTransaction();
    }
  }
  // With zero orders the loop never runs, and this commits the catalogue alone.
  c.Commit();
}
