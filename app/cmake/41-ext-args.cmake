# The lenient readers of the feature modules' action arguments ("ext"), pure;
# every module's actions reach them through the application state's library.
sorvane_library(sorvane_app_ext_args
  SOURCES src/messenger/ext_args.cpp
  DEPS sorvane_crypto)
target_link_libraries(sorvane_app_messenger PUBLIC sorvane_app_ext_args)

sorvane_test(ext_args_tests
  SOURCES tests/ext_args_test.cpp
  DEPS sorvane_app_ext_args sorvane_testing)
