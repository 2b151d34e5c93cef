# Where the application joins the shell: the set-up sequence (tasks/), the
# command dispatcher (commands/) and the media responder (messenger/).
sorvane_library(sorvane_app_tasks
  SOURCES src/tasks/setup.cpp
  DEPS sorvane_shell)

sorvane_library(sorvane_app_commands
  SOURCES src/commands/commands.cpp
  DEPS sorvane_shell)

sorvane_library(sorvane_app_messenger
  SOURCES src/messenger/media.cpp
  DEPS sorvane_shell Boost::headers)
