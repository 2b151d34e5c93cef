# Media: photos re-encoded in memory (sorvane_media_photo: recognising,
# decoding, EXIF orientation, the scaler and the WebP encoder, free of files
# and locks, so fuzz targets and benchmarks link it alone), and the media
# library over the application state (preparing picked files, the media
# folder's services, the media module the set-up plugs in). It comes after
# the desktop component because the desktop's set-up hands the module over.
pkg_check_modules(SORVANE_PHOTO_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux)

sorvane_library(sorvane_media_photo
  SOURCES src/media/photo_decode.cpp src/media/photo_exif.cpp src/media/photo_pixels.cpp
          src/media/photo_encode.cpp
  DEPS sorvane_crypto PkgConfig::SORVANE_PHOTO_CODECS)

# The scaler's row loops are the hot spot of a photo: they need the
# vectorizer, which -O2 leaves nearly idle. Element by element the
# arithmetic stays the same (no reassociation, no contraction).
set_source_files_properties(src/media/photo_pixels.cpp PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")

# What a received file message announces; pure, so the fuzz target of file
# messages links it alone.
sorvane_library(sorvane_media_messages
  SOURCES src/media/file_messages.cpp
  DEPS sorvane_app_wire_message)

# The media scheme's pure rules (byte ranges, content types, request ids);
# the fuzz target of range headers links it alone.
sorvane_library(sorvane_media_range
  SOURCES src/media/media_range.cpp)

sorvane_library(sorvane_media
  SOURCES src/media/prepare.cpp src/media/media_files.cpp src/media/media_module.cpp
          src/media/transfer_driver.cpp src/media/media_traffic.cpp src/media/media_upkeep.cpp
          src/media/media_actions.cpp src/media/media_scheme.cpp
  DEPS sorvane_media_photo sorvane_media_messages sorvane_media_range sorvane_app_messaging sorvane_transfer)

if(TARGET sorvane_app_desktop)
  target_link_libraries(sorvane_app_desktop PUBLIC sorvane_media)
endif()

sorvane_test(media_tests
  SOURCES tests/media/photo_test.cpp tests/media/prepare_test.cpp tests/media/media_files_test.cpp
          tests/media/upkeep_test.cpp tests/media/media_scheme_test.cpp
  DEPS sorvane_media sorvane_app_desktop sorvane_testing_app sorvane_testing_photos)

# Transfers between complete applications (AppMesh) over the radio stand-in.
sorvane_test(media_transfer_tests
  SOURCES tests/media/transfer_test.cpp tests/media/actions_test.cpp
  DEPS sorvane_media sorvane_testing_app sorvane_testing_photos)

# The modes of what the program writes into its data folder, under a wide umask.
sorvane_test(private_files_tests
  SOURCES tests/media/private_files_test.cpp
  DEPS sorvane_media sorvane_app_games sorvane_testing_app sorvane_testing_photos)
