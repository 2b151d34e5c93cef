# The badge module: the own badge, the officials, revocation lists, the badge
# messages between peers and the window's actions. The import decision, the
# codes and the stored preferences' readers are pure, so their suite and the
# fuzz target of the import link them alone.
sorvane_library(sorvane_app_badge_rules
  SOURCES src/badges/badge_rules.cpp
  DEPS sorvane_app_profile sorvane_official)

sorvane_sources_present(src/store/store_badges.cpp)
target_sources(sorvane_app_store PRIVATE src/store/store_badges.cpp)

sorvane_library(sorvane_app_badges
  SOURCES src/badges/badges.cpp
  DEPS sorvane_app_badge_rules sorvane_app_messaging)

sorvane_test(badge_rules_tests
  SOURCES tests/badge_rules_test.cpp
  DEPS sorvane_app_badge_rules sorvane_testing)

# Between complete applications (AppMesh), with an issuer kit's root.
sorvane_test(badges_tests
  SOURCES tests/badges_test.cpp
  DEPS sorvane_app_badges sorvane_testing_app
  LABELS tsan)
