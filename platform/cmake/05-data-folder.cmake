# Where the data folder is (SORVANE_DATA_DIR or the per-user application-data
# folder), its lock, and whether its files may be trusted.
sorvane_library(sorvane_data_folder
  SOURCES src/data_folder.cpp src/folder_lock.cpp src/file_trust.cpp)
