# The simulated-air part of the test support: a private air and the desktop
# fixture. It links the sim back end, so only suites at or above sim/ use it.
sorvane_test_library(sorvane_testing_sim
  SOURCES src/sim_desk.cpp
  DEPS sorvane_testing sorvane_sim)
