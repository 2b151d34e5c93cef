# The program itself: build/<flavour>/app/sorvane.
if(NOT SORVANE_FUZZ AND TARGET sorvane_shell)
  add_executable(sorvane src/main/main.cpp src/main/hooks.cpp)
  target_include_directories(sorvane PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(sorvane PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(sorvane PRIVATE sorvane_shell sorvane_assets sorvane_util)
endif()

# The fixed configuration, for programs beside the entry (benchmarks).
if(NOT SORVANE_FUZZ AND TARGET sorvane_shell AND NOT TARGET sorvane_config)
  add_library(sorvane_config INTERFACE)
  target_include_directories(sorvane_config INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(sorvane_config INTERFACE sorvane_shell sorvane_assets)
endif()
