# The snapshot the window renders: built from the running application in one
# pass (the feature holders' sections first), and the own card as peers see it.
sorvane_library(sorvane_app_snapshot
  SOURCES src/messenger/build_snapshot.cpp
  DEPS sorvane_app_wire_message sorvane_app_messenger)

# Between complete applications (AppMesh); the answer writer shows the record as the window gets it.
sorvane_test(snapshot_tests
  SOURCES tests/snapshot_test.cpp
  DEPS sorvane_app_snapshot sorvane_app_commands sorvane_testing_app
  LABELS tsan)
