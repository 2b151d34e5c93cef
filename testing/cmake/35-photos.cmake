# Photos made in memory for the media suites, fuzz seeds and benchmarks:
# JPEG, PNG and WebP files of chosen sizes and layouts, with or without an
# EXIF orientation, and EXIF blocks alone.
pkg_check_modules(SORVANE_TESTING_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpmux)

sorvane_test_library(sorvane_testing_photos
  SOURCES src/photos.cpp
  DEPS sorvane_util PkgConfig::SORVANE_TESTING_CODECS)
