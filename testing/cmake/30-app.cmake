# The application part of the test support: the radio stand-in at the
# application's boundary, the recording notifier, and AppMesh, the fixture of
# N complete applications in one process. Only suites of app/ use it.
sorvane_test_library(sorvane_testing_app
  SOURCES src/radio_stand_in.cpp src/app_mesh.cpp src/sealed_payloads.cpp
  DEPS sorvane_testing sorvane_app_tasks)
