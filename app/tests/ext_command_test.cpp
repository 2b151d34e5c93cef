// The window's "ext" command through the command handler on a real
// application: module names routed byte for byte to their holders, the
// holders' answers and failure sentences passed to the page unchanged, and
// the arguments' decoding.
#include "sorvane/app/commands/ext_bodies.h"

#include <mutex>

#include <gtest/gtest.h>

#include "command_shell.h"
#include "messenger_test_util.h"
#include "sorvane/app/messenger/ext_args.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane {
namespace {

using namespace app_test;

// A holder whose actions answer what reached them: its tag, the action and
// the argument value; the action "fail" answers a sentence instead.
template <class Base>
class Answering : public Base {
 public:
  explicit Answering(std::string tag) : tag_(std::move(tag)) {}
  Task<ExtAnswer> action(Messenger&, std::string name, OrderedJson args) override {
    if (name == "fail") co_return Error{"The " + tag_ + " could not do that."};
    OrderedJson out = OrderedJson::object();
    out["module"] = tag_;
    out["action"] = name;
    out["args"] = std::move(args);
    co_return out;
  }

 private:
  std::string tag_;
};

struct ExtCommand : ::testing::Test {
  // Before the shells: each shell holds its node's Messenger until it ends.
  AppMesh mesh{2, options()};
  CommandShell answering{mesh.messenger(0)};
  CommandShell plain{mesh.messenger(1)};

  static AppMesh::Options options() {
    AppMesh::Options o = no_background_tasks();
    o.features = [](std::size_t node) {
      Features f;
      if (node != 0) return f;  // node 1 keeps the holders the set-up gives
      f.media = std::make_shared<Answering<MediaFeature>>("media");
      f.games = std::make_shared<Answering<GamesFeature>>("games");
      f.board = std::make_shared<Answering<BoardFeature>>("boardnet");
      f.badges = std::make_shared<Answering<BadgesFeature>>("badges");
      f.extras = std::make_shared<Answering<ExtrasFeature>>("extras");
      return f;
    };
    return o;
  }

  static std::string ext_args(const std::string& module, const std::string& action, const std::string& args) {
    return R"({"module":)" + nlohmann::json(module).dump() + R"(,"action":)" + nlohmann::json(action).dump() +
           R"(,"args":)" + args + "}";
  }
};

TEST_F(ExtCommand, EachModuleNameReachesItsOwnHolder) {
  for (const std::string module : {"media", "games", "boardnet", "badges", "extras"}) {
    EXPECT_EQ(answering.call("ext", ext_args(module, "go", R"({"id":"x"})")),
              answered(R"({"module":")" + module + R"(","action":"go","args":{"id":"x"}})"));
  }
}

TEST_F(ExtCommand, OnlyTheExactModuleNamesAreModules) {
  struct Case {
    std::string module;
    std::string rejection;
  } cases[] = {
      {"Media", "unknown module Media"},
      {"official", "unknown module official"},
      {"", "unknown module "},
      {"media ", "unknown module media "},
      {"board", "unknown module board"},
      {"med", "unknown module med"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answering.call("ext", ext_args(c.module, "go", "{}")), rejected(c.rejection)) << c.module;
}

TEST_F(ExtCommand, AHoldersAnswerAndSentenceReachThePageUnchanged) {
  // Member order and texts as the holder wrote them.
  EXPECT_EQ(answering.call("ext", ext_args("media", "send-photo", R"({"z":1,"a":[null,"é"],"path":"/tmp/x.jpg"})")),
            answered(R"({"module":"media","action":"send-photo","args":{"a":[null,"é"],"path":"/tmp/x.jpg","z":1}})"));
  EXPECT_EQ(answering.call("ext", ext_args("media", "fail", "{}")), rejected("The media could not do that."));
  EXPECT_EQ(answering.call("ext", ext_args("extras", "fail", "{}")), rejected("The extras could not do that."));
}

TEST_F(ExtCommand, ArgsOfAnyValueReachTheHolderButMustBePresent) {
  for (const std::string args : {"null", "[1,2]", "5", R"("text")", "true"})
    EXPECT_EQ(answering.call("ext", ext_args("games", "go", args)),
              answered(R"({"module":"games","action":"go","args":)" + args + "}"))
        << args;

  EXPECT_EQ(answering.call("ext", R"({"module":"games","action":"go"})"),
            rejected("command ext missing required key args"));
  EXPECT_EQ(answering.call("ext", R"({"action":"go","args":{}})"), rejected("command ext missing required key module"));
  EXPECT_EQ(answering.call("ext", R"({"module":5,"action":"go","args":{}})"),
            rejected("invalid args `module` for command `ext`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(answering.call("ext", R"({"module":"games","action":null,"args":{}})"),
            rejected("invalid args `action` for command `ext`: invalid type: null, expected a string"));
  // The module is checked only after all three are read.
  EXPECT_EQ(answering.call("ext", R"({"module":"nope","args":{}})"), rejected("command ext missing required key action"));
}

// The holders the set-up gives before a module's actions are built: every
// action is unknown, in the same words the built ones use.
TEST_F(ExtCommand, AnActionAModuleDoesNotHaveIsUnknown) {
  EXPECT_EQ(plain.call("ext", ext_args("badges", "", "{}")), rejected("unknown action "));
  EXPECT_EQ(plain.call("ext", ext_args("media", "Send-Photo", "{}")), rejected("unknown action Send-Photo"));
  EXPECT_EQ(plain.call("ext", ext_args("games", "zap", "null")), rejected("unknown action zap"));
  // The board's own handler, as the set-up installs it.
  EXPECT_EQ(plain.call("ext", ext_args("boardnet", "zap", "{}")), rejected("unknown action zap"));
  EXPECT_EQ(plain.call("ext", ext_args("Games", "zap", "{}")), rejected("unknown module Games"));
}

// Readers over argument values that are no object, as a module's action reads them.
class ReadingMedia : public MediaFeature {
 public:
  Task<ExtAnswer> action(Messenger&, std::string, OrderedJson args) override {
    OrderedJson out = OrderedJson::object();
    out["id"] = arg_id(args);
    out["text"] = arg_str(args, "text");
    out["members"] = arg_members(args);
    co_return out;
  }
};

TEST(ExtReaders, ArgumentValuesThatAreNoObjectGiveTheDefaults) {
  AppMesh::Options o = no_background_tasks();
  o.features = [](std::size_t) {
    Features f;
    f.media = std::make_shared<ReadingMedia>();
    return f;
  };
  AppMesh mesh(1, o);
  CommandShell shell(mesh.messenger(0));
  const std::string defaults = R"({"id":"","text":"","members":[]})";
  for (const std::string args : {"null", R"(["id","x"])", "5", R"({"id":7,"text":null,"members":"a"})"})
    EXPECT_EQ(shell.call("ext", R"({"module":"media","action":"read","args":)" + args + "}"), answered(defaults))
        << args;
  EXPECT_EQ(shell.call("ext", R"({"module":"media","action":"read","args":{"id":"p1","text":"hi",)"
                              R"("members":["a",1,null,"b",{}]}})"),
            answered(R"({"id":"p1","text":"hi","members":["a","b"]})"));
}

}  // namespace
}  // namespace sorvane
