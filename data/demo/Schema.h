#pragma once
#include <string>
#include <vector>

// The statements of schema.sql, one per element, comments removed.
std::vector<std::string> SchemaStatements();
