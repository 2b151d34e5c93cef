# Complete applications with the real radio task on a simulated air, for the
# end-to-end suites of app/.
sorvane_test_library(sorvane_testing_air
  SOURCES src/air_app.cpp
  DEPS sorvane_testing_app sorvane_testing_sim)
