#pragma once
// Values and column descriptions exchanged with the Firebird client library.
#include <string>

enum class TFieldType { ftString, ftSmallint, ftInteger, ftLargeint, ftBCD, ftFloat,
                        ftDate, ftTime, ftTimeStamp, ftBlob, ftBoolean };

// One column value. Text columns hold their Windows-1252 bytes as stored; numbers,
// dates and times hold their text form (ISO dates, '.' as decimal point); blobs their
// raw bytes.
struct FbValue {
  bool null = true;
  std::string data;

  static FbValue Null() { return {}; }
  static FbValue Of(std::string bytes) { return {false, std::move(bytes)}; }
  bool operator==(const FbValue&) const = default;
};

struct FbColumn {
  std::string name;  // the column's alias in the result, upper case for plain names
  TFieldType type = TFieldType::ftString;
  int size = 0;      // characters for text, bytes otherwise
  int scale = 0;     // digits after the point of scaled integers
  bool nullable = true;
};

inline bool IsTextType(TFieldType t) { return t == TFieldType::ftString; }
inline bool IsIntegerType(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftLargeint;
}
