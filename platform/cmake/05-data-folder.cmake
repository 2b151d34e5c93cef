# Where the data folder is (SORVANE_DATA_DIR or the per-user application-data folder).
sorvane_library(sorvane_data_folder
  SOURCES src/data_folder.cpp)
