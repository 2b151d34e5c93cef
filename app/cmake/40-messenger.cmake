# The application state and what lives in it: the own profile and card
# (pure rules in sorvane_app_profile), the feature holders, the default
# messaging operations and the erase.
sorvane_library(sorvane_app_profile
  SOURCES src/messenger/profile.cpp
  DEPS sorvane_identity)

sorvane_library(sorvane_app_messenger
  SOURCES src/messenger/guarded.cpp src/messenger/messenger.cpp src/messenger/feature.cpp
          src/messenger/messaging.cpp src/messenger/own_card.cpp src/messenger/wipe.cpp
          src/messenger/contacts.cpp
  DEPS sorvane_app_profile sorvane_app_records sorvane_app_store sorvane_app_keys sorvane_ble sorvane_transfer sorvane_board
       sorvane_official sorvane_credentials sorvane_data_folder sorvane_launcher sorvane_page_paths)

sorvane_test(profile_tests
  SOURCES tests/profile_test.cpp
  DEPS sorvane_app_profile sorvane_testing)
