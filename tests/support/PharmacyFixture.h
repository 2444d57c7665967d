#pragma once
// A data module on a scratch database holding a few raw materials, suppliers,
// orders and components that the tests know by heart.
#include <gtest/gtest.h>

#include <memory>

#include "TestDatabase.h"
#include "UDM.h"

class PharmacyFixture : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Rewrites the tables to the known rows.
  static void LoadRows();

  // The supplier name of exactly 40 characters.
  static constexpr const char* LongSupplier = "Distribuidora Farmacêutica São João Ltda";

  static TestDatabase* db_;
  std::unique_ptr<TDM> dm_;
};
