// What the program leaves in its data folder is its user's alone, whatever the
// umask: a photo received, opened and a game played between two complete
// applications (AppMesh), then every file and folder below the data folder
// checked for a permission given to others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../messenger_test_util.h"
#include "sorvane/app/games/games_actions.h"
#include "sorvane/app/media/media_actions.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/photos.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t A = 0, B = 1;

// The usual desktop umask for the whole test, the mesh included.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

class PrivateFiles : public ::testing::Test {
 protected:
  Umask umask{022};
  AppMesh mesh{2, options()};

  static AppMesh::Options options() {
    AppMesh::Options o;
    o.features = [](std::size_t) {
      Features f;
      f.media = std::make_shared<MediaModule>();
      return f;
    };
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(app_test::name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
    for (auto [i, j] : {std::pair{A, B}, std::pair{B, A}}) {
      ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), mesh.id_text(j), PeerFlag::Accepted, 1).ok());
    }
  }

  ExtAnswer act(std::size_t i, const std::string& module, const std::string& name, OrderedJson args) {
    ExtAnswer answer = Error{"not run"};
    mesh.run([](Messenger& m, std::string module, std::string name, OrderedJson args, ExtAnswer& out) -> Task<void> {
      if (module == "media") out = co_await m.features.media->action(m, std::move(name), std::move(args));
      else out = co_await games_ext(m, std::move(name), std::move(args));
    }(mesh[i], module, name, std::move(args), answer));
    return answer;
  }

  // Every file readable or writable by others and every folder they may
  // enter or list, below the data folder of node i.
  std::vector<std::string> open_to_others(std::size_t i) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(mesh.folder(i)); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
        out.push_back(fs::relative(it->path(), mesh.folder(i)).string() + " " + mode);
      }
    }
    return out;
  }
};

TEST_F(PrivateFiles, NothingInTheDataFolderIsOpenToOthers) {
  // A data folder the user made themselves, open to everyone.
  fs::permissions(mesh.folder(A), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);

  // A photo from Ben, received, finished and opened.
  const fs::path photo = mesh.folder(B).parent_path() / "beach.jpg";
  write_file(photo, make_jpeg({}));
  mesh.page_paths(B).add(PathUse::send, photo.string());
  ASSERT_TRUE(act(B, "media", "send_photo", {{"convo", mesh.id_text(A)}, {"path", photo.string()}}));
  std::string fid;
  ASSERT_TRUE(mesh.eventually([&] {
    auto done = media_snapshot(mesh[A])["done"];
    if (done.empty()) return false;
    fid = done[0].get<std::string>();
    return true;
  }));
  ASSERT_TRUE(act(A, "media", "open", {{"fid", fid}}));

  // A chess game: invited, accepted and a move made.
  auto invited = act(A, "games", "chess-invite", {{"peer", mesh.id_text(B)}});
  ASSERT_TRUE(invited) << invited.error();
  const std::string game = invited.value().at("id").get<std::string>();
  ASSERT_TRUE(mesh.eventually([&] { return act(B, "games", "chess", {{"id", game}, {"action", "accept"}}).ok(); }));
  ASSERT_TRUE(mesh.eventually([&] {
    return act(A, "games", "chess", {{"id", game}, {"action", "move"}, {"move", "e2e4"}}).ok();
  }));

  for (std::size_t i : {A, B}) {
    ASSERT_TRUE(fs::exists(mesh.folder(i) / "media")) << i;
    EXPECT_EQ(open_to_others(i), std::vector<std::string>{}) << "node " << i;
  }
  EXPECT_TRUE(fs::exists(mesh.folder(A) / "media" / ".open" / fid));
  EXPECT_TRUE(fs::exists(mesh.folder(A) / "media" / ".transfers.json"));
  EXPECT_TRUE(fs::exists(mesh.folder(A) / "games.json"));
}

}  // namespace
}  // namespace sorvane
