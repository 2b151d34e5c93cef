# The program itself: build/<flavour>/app/sorvane. It only wires the shell to
# the application's libraries.
if(NOT SORVANE_FUZZ)
  sorvane_program(sorvane
    SOURCES src/main/main.cpp
    DEPS sorvane_app_config sorvane_app_tasks sorvane_app_commands sorvane_app_messenger sorvane_util)
endif()
