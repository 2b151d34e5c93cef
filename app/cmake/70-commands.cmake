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
