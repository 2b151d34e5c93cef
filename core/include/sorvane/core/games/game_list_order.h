#pragma once
// The order of a games list once one game is committed to it, worked out as
// places in the old list so that the games that do not change are moved
// across once the commit holds, never copied.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace sorvane {

struct CommitOrder {
  // Places in the old list; the old list's size stands for the committed game.
  std::vector<std::size_t> places;
  // How many of them, from the front, are open games.
  std::size_t open = 0;
};

// The open games, then at most `archived_max` archived ones (the oldest go),
// each kind in its old order with the committed game last, in place of the
// record it replaces. Open games are never dropped: the caller refuses a list
// with too many.
template <class Game>
CommitOrder commit_order(const std::vector<Game>& games, const Game& game, std::size_t archived_max) {
  const std::size_t incoming = games.size();
  std::vector<std::size_t> open, archived;
  open.reserve(incoming + 1);
  for (std::size_t i = 0; i < incoming; ++i)
    if (games[i].id != game.id) (games[i].archived ? archived : open).push_back(i);
  (game.archived ? archived : open).push_back(incoming);
  if (archived.size() > archived_max)
    archived.erase(archived.begin(), archived.end() - static_cast<std::ptrdiff_t>(archived_max));
  CommitOrder out{std::move(open), 0};
  out.open = out.places.size();
  out.places.insert(out.places.end(), archived.begin(), archived.end());
  return out;
}

// The game at a place of the order.
template <class Game>
const Game& at_place(const std::vector<Game>& games, const Game& game, std::size_t place) {
  return place == games.size() ? game : games[place];
}

// The new list, the games moved out of the old one and `game`.
template <class Game>
std::vector<Game> take_in_order(std::vector<Game>& games, Game& game, const CommitOrder& order) {
  const std::size_t incoming = games.size();
  std::vector<Game> next;
  next.reserve(order.places.size());
  for (std::size_t place : order.places) next.push_back(std::move(place == incoming ? game : games[place]));
  return next;
}

}  // namespace sorvane
