# What every game engine hands the games host: output items (messages, chat
# lines, notifications) and the saver of its file.
sorvane_library(sorvane_game_output
  SOURCES src/games/game_output.cpp)
