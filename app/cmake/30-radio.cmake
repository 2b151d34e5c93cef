# The program's choice of Bluetooth LE back end (SORVANE_RADIO).
sorvane_library(sorvane_app_radio
  SOURCES src/radio/backend.cpp
  DEPS sorvane_sim)
