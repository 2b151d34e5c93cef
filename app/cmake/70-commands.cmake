# The command dispatcher of the window's calls (its table and the bodies the
# program registers, bodies.cpp), the readers of their arguments and the
# writers of their answer records.
sorvane_library(sorvane_app_command_args
  SOURCES src/commands/args.cpp
  DEPS sorvane_app_profile sorvane_shell)

sorvane_library(sorvane_app_commands
  SOURCES src/commands/commands.cpp src/commands/answers.cpp src/commands/bodies.cpp
  DEPS sorvane_app_command_args sorvane_app_messenger sorvane_shell)

sorvane_test(commands_tests
  SOURCES tests/dispatcher_test.cpp tests/answers_test.cpp
  DEPS sorvane_app_commands sorvane_testing_app
  LABELS tsan)

# Asio's strands use fences that the thread sanitizer cannot see; it warns about each.
if(SORVANE_SANITIZE STREQUAL "thread" AND TARGET commands_tests)
  target_compile_options(commands_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()
