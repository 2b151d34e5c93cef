# The fixed configuration the program is built with (product, window, policy).
sorvane_library(sorvane_app_config
  DEPS sorvane_shell sorvane_assets)
