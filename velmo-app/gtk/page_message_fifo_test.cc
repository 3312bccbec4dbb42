// The test build's way in for page messages: a FIFO's lines, and nothing from anything else.
#include "gtk/page_message_fifo.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

// Keeps the texts; fails the post after `limit` of them, which ends the reader.
struct Collector {
  std::size_t limit;
  std::vector<std::string> texts;
  EventSender sender() {
    return [this](HostEvent event) {
      const auto* message = std::get_if<event::PageMessage>(&event);
      texts.push_back(message ? command_text(message->command) : "(another event)");
      return texts.size() < limit;
    };
  }
};

TEST(PageMessageFifo, EachLineOfEachWriterIsAMessage) {
  velmo::testing::TempFolder folder;
  const std::string fifo = (folder.path() / "page").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Collector collector{3, {}};
  std::thread reader(read_page_messages, fifo, collector.sender());
  { std::ofstream(fifo) << "ready\n\nrefresh\n"; }  // an empty line is no message
  { std::ofstream(fifo) << "open:n8n"; }           // a last line without its line end
  reader.join();
  EXPECT_EQ(collector.texts, (std::vector<std::string>{"ready", "refresh", "open:n8n"}));
}

TEST(PageMessageFifo, ARegularFileOrAMissingOneGivesNoMessage) {
  velmo::testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "page";
  { std::ofstream(file) << "data\n"; }
  for (const std::filesystem::path& path : {file, folder.path() / "missing"}) {
    Collector collector{3, {}};
    read_page_messages(path.string(), collector.sender());  // returns at once
    EXPECT_TRUE(collector.texts.empty()) << path << ": " << collector.texts.size() << " messages";
  }
}

}  // namespace
}  // namespace velmo::desktop
