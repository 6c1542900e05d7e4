// Page channels: messages reach the page in the order sent, tagged with their channel.
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexorant::shell {
namespace {

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Delivery runs apart from the sending thread, so the record is written under the mutex.
    app->events().listen([this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.push_back(event + " " + payload);
    });
  }

  std::vector<std::string> delivered() {
    // The flush comes before the lock. Held during the flush, the mutex would block the listener,
    // and the two would wait for each other.
    app->events().flush();
    std::lock_guard lock(mutex);
    return seen;
  }

  AppHandle app = std::make_shared<App>("app.test");
  std::mutex mutex;
  std::vector<std::string> seen;
};

TEST_F(ChannelTest, MessagesArriveInOrderWithTheirChannel) {
  const Channel progress(app, 7);
  // The largest 32-bit unsigned number, which must appear in the payload unchanged and not as -1.
  const Channel other(app, 4294967295u);
  EXPECT_TRUE(progress.send(R"({"event":"Started","data":{"contentLength":null}})"));
  EXPECT_TRUE(other.send("null"));
  // A plain event between two channel messages keeps its place, as both kinds go through the same
  // queue.
  EXPECT_TRUE(app->emit("log:message", nlohmann::json{{"level", "INFO"}}));
  EXPECT_TRUE(progress.send(R"({"event":"Finished"})"));

  EXPECT_EQ(delivered(), (std::vector<std::string>{
                             R"(shell:channel {"id":7,"message":{"event":"Started","data":{"contentLength":null}}})",
                             R"(shell:channel {"id":4294967295,"message":null})",
                             R"(log:message {"level":"INFO"})",
                             R"(shell:channel {"id":7,"message":{"event":"Finished"}})",
                         }));
}

TEST_F(ChannelTest, ASendAfterDeliveryStoppedIsReportedAndDropped) {
  const Channel channel(app, 1);
  EXPECT_TRUE(channel.send("1"));
  // The first message was queued before the shutdown and still arrives; the second is refused and
  // leaves no trace.
  app->shutdown();
  EXPECT_FALSE(channel.send("2"));
  EXPECT_EQ(delivered(), (std::vector<std::string>{R"(shell:channel {"id":1,"message":1})"}));
}

}  // namespace
}  // namespace vexorant::shell
