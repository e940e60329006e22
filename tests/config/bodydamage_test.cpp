// Damaged configuration and catalog bodies: each loads, validates, reloads, is used and saved with
// nothing but success or an engine error. A fixed seed and a fixed number of cases keep the run
// short and repeatable; fuzz/ runs the same work on bodies a fuzzer makes.
#include <gtest/gtest.h>

#include "body_damage.h"

namespace nox::test {
namespace {

constexpr uint32_t DamageSeed = 15;

TEST(BodyDamage, ConfigurationBodies) {
  TNOXConfig Source(nullptr, u"Start123");
  FillDamageConfig(Source);
  const TBytes Valid = RootBody(Source);
  TNOXConfig Copy(nullptr, u"Start123");
  ExerciseConfigBody(Source, Copy, Valid, Valid);
  ASSERT_EQ(Copy.Users().Count(), 4) << "the valid body survives its own work";
  ASSERT_EQ(Copy.Stores().Count(), 1);

  // One configuration takes every case, each loaded over what the last one left, as a session's
  // configuration is refreshed from its file (a new one would cost a password verifier each).
  TNOXConfig Config(nullptr, u"Start123");
  std::mt19937 Random(DamageSeed);
  for (int Case = 0; Case < 150; ++Case) {
    SCOPED_TRACE(Case);
    ExerciseConfigBody(Config, Copy, DamageBody(Valid, Random), Valid);
  }
}

TEST(BodyDamage, CatalogBodies) {
  TNOXConfig Config(nullptr, u"Start123");
  FillDamageConfig(Config);
  TNOXCatalog Source(&Config);
  FillDamageCatalog(Config, Source);
  const TBytes Valid = RootBody(Source);
  TNOXCatalog Copy(&Config);
  ExerciseCatalogBody(Config, Source, Copy, Valid, Valid);
  ASSERT_EQ(Copy.Schemas().Count(), 3) << "the valid body survives its own work";
  ASSERT_EQ(Copy.DefaultSchema()->Tables().Count(), 2);

  std::mt19937 Random(DamageSeed);
  for (int Case = 0; Case < 300; ++Case) {
    SCOPED_TRACE(Case);
    TNOXCatalog Catalog(&Config);
    ExerciseCatalogBody(Config, Catalog, Copy, DamageBody(Valid, Random), Valid);
  }
}

}  // namespace
}  // namespace nox::test
