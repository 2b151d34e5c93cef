# The set-up sequence up to the shared state, and the background tasks.
sorvane_library(sorvane_app_tasks
  SOURCES src/tasks/setup.cpp src/tasks/background.cpp
  DEPS sorvane_app_messaging sorvane_app_board sorvane_app_games sorvane_app_badges sorvane_app_extras)

# The application state, its set-up, tasks, own card and erase, driven
# through the in-process mesh of Messengers (testing/app_mesh.h).
sorvane_test(messenger_tests
  SOURCES tests/messenger_test.cpp tests/setup_test.cpp tests/setup_damage_test.cpp tests/own_card_test.cpp tests/sweep_test.cpp
          tests/wipe_test.cpp tests/app_mesh_test.cpp
  DEPS sorvane_testing_app sorvane_app_snapshot
  LABELS tsan)
