// "fotelloctl peers --decode": a TXT record as avahi-browse -p prints it, in words or as JSON.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/AvahiTXTRecord.h"
#include "protocol/IQVAgentStatus.h"
#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::test::runFotelloctlSplit;

namespace {

// The TXT field of an `avahi-browse -p` line for the record: each item of the published list (the
// last item first) in quotes, with \" \\ and \DDD escapes.
std::string browseField(const loomkit::Bytes& record) {
  auto list = fotello::AvahiTXTRecord::stringListFor(record);
  std::string field;
  for (AvahiStringList* item = list->get(); item; item = avahi_string_list_get_next(item)) {
    const uint8_t* text = avahi_string_list_get_text(item);
    field += field.empty() ? "\"" : " \"";
    for (size_t i = 0; i < avahi_string_list_get_size(item); ++i) {
      const uint8_t c = text[i];
      if (c == '"' || c == '\\') field += std::string("\\") + static_cast<char>(c);
      else if (c < 0x20 || c >= 0x7f) field += loomkit::strprintf("\\%03u", c);
      else field += static_cast<char>(c);
    }
    field += "\"";
  }
  return field;
}

TEST(PeersCommandTest, DecodesARecordInWordsOrAsJson) {
  const std::string field = browseField(fotello::IQVAgentStatus(100.0, std::nullopt, std::string(40, 'a'), 3, 9,
                                                                "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B", "Kitchen \"K\"",
                                                                "ann")
                                            .txtRecordData());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"peers", "--decode", field},
       "computer=Kitchen \"K\" photos=9 digest=" + std::string(40, 'a') + " progress=3/9\n"},
      {{"peers", "--json", "--decode=" + field},
       "{\"uuid\":\"0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B\",\"computerName\":\"Kitchen \\\"K\\\"\",\"userName\":\"ann\","
       "\"photos\":9,\"albumDataSHA1\":\"" + std::string(40, 'a') + "\",\"scanDate\":\"2001-01-01T00:01:40Z\","
       "\"currentPhoto\":3,\"totalPhotos\":9,\"scanError\":null}\n"},
  };
  for (const Case& c : cases) {
    auto r = runFotelloctlSplit(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto bad = runFotelloctlSplit({"peers", "--decode", "not quoted"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "fotelloctl: not a TXT field of avahi-browse -p\n");
}

// --watch runs until stopped; a stop or Ctrl-C ends it through its loop with status 0.
TEST(PeersCommandTest, WatchEndsCleanlyOnAStopSignal) {
  fotello::test::TempDir dir;
  for (int signal : {SIGTERM, SIGINT}) {
    fotello::test::ChildProcess watch({fotello::test::programPath("fotelloctl"), "peers", "--watch", "--json"},
                                      {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});
    // Without a daemon it says so and goes on waiting for one.
    ASSERT_TRUE(watch.waitForOutput("waiting for avahi-daemon", std::chrono::seconds(20))) << watch.output();
    watch.kill(signal);
    EXPECT_EQ(watch.wait(std::chrono::seconds(10)), 0) << signal << "\n" << watch.output();
  }
}

}  // namespace
