// demodb: creates the pharmacy database with synthetic orders for demos, tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "DemoDatabase.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: demodb DATABASE [--orders N] [--seed N] [--password PW] [--schema-only]\n"
               "  DATABASE  host:path of the Firebird database file to create, e.g.\n"
               "            127.0.0.1:/var/lib/firebird/3.0/data/torvanis.fdb\n");
}

// Accepts only non-empty text that is wholly a decimal number and not negative: "12" passes, while
// "", "12x" and "-3" fail.
bool ParseNumber(const char* text, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return *text && !*end && out >= 0;
}
}  // namespace

int main(int argc, char** argv) {
  DemoDatabaseOptions options;
  bool schemaOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    long n = 0;
    // When the value is missing or does not parse, the option starts with '-', so it falls through
    // to the last branch and is reported as unexpected.
    if ((arg == "--orders" || arg == "--seed") && i + 1 < argc && ParseNumber(argv[i + 1], n)) {
      if (arg == "--orders")
        options.orders = static_cast<int>(n);
      else
        options.seed = static_cast<unsigned>(n);
      ++i;
    } else if (arg == "--password" && i + 1 < argc) {
      options.password = argv[++i];
    } else if (arg == "--schema-only") {
      schemaOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (options.database.empty() && arg[0] != '-') {
      options.database = arg;
    } else {
      std::fprintf(stderr, "demodb: unexpected argument '%s'\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  if (options.database.empty()) {
    Usage();
    return 2;
  }
  // Usage errors exit with 2, and any exception while creating or filling exits with 1.
  try {
    std::fprintf(stderr, "demodb: creating %s\n", options.database.c_str());
    CreateEmptyDatabase(options);
    TSQLConnection connection;
    ConnectTo(connection, options);
    CreateSchema(connection);
    // With --schema-only the tables are created and left empty.
    if (!schemaOnly)
      FillDemoData(connection, options, [](int done, int total) {
        std::fprintf(stderr, "demodb: %d of %d orders written\n", done, total);
      });
    std::fprintf(stderr, "demodb: done\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demodb: %s\n", e.what());
    return 1;
  }
  return 0;
}
