// Two agent processes on one avahi-daemon, each on its own photolib library: the second marks the
// first automatic and pulls the first one's photos into its own library, once each, and a photo
// added to the first library later follows. Run only as
//   tests/netns/with-avahi build/bin/tests/avahi_tests
#include "tests/platform/avahi/SyncingAgents.h"

using namespace std::chrono_literals;
using fotello::test::libraryDigests;
using fotello::test::occurrences;
using fotello::test::photoDigests;
using fotello::test::SyncingAgent;

using AutoSyncEndToEndTest = fotello::test::SyncingAgentsTest;

TEST_F(AutoSyncEndToEndTest, AnAutomaticPeersPhotosArriveOnceEachAndOnlyOneWay) {
  SyncingAgent kitchen, den;
  startAgent(kitchen, "kitchen", 3, 64);
  startAgent(den, "den", 2, 200);
  waitUntilServing(kitchen);
  waitUntilServing(den);
  ASSERT_FALSE(HasFailure());
  const std::map<std::string, int> kitchenBefore = photoDigests(kitchen.library + "/Originals");
  const std::map<std::string, int> denOwn = photoDigests(den.library + "/Originals");
  ASSERT_EQ(kitchenBefore.size(), 3u);
  ASSERT_EQ(denOwn.size(), 2u);

  // Den marks kitchen automatic: den pulls from kitchen, kitchen (which marked nobody) from no one.
  ASSERT_EQ(run({fotelloctl(), "auto", "add", kitchen.uuid}, den), 0);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 3; }, 30s, &den)) << den.process->output();

  // Each of kitchen's photos is in den's library once, with kitchen's digest, beside den's own.
  auto expectDenHolds = [&](const std::map<std::string, int>& kitchenPhotos) {
    std::map<std::string, int> denNow = photoDigests(den.library + "/Originals");
    for (const auto& [digest, count] : kitchenPhotos) EXPECT_EQ(denNow[digest], 1) << "kitchen's photo " << digest;
    for (const auto& [digest, count] : denOwn) EXPECT_EQ(denNow[digest], 1) << "den's own photo " << digest;
    EXPECT_EQ(denNow.size(), kitchenPhotos.size() + denOwn.size());
    std::vector<std::string> log = logLines(den);
    EXPECT_EQ(log.size(), kitchenPhotos.size()) << fotello::test::readFile(den.retrievalLog());
    for (const std::string& line : log) EXPECT_NE(line.find(" retrieved "), std::string::npos) << line;
  };
  // Give a second, duplicate pull the time to show before counting.
  loop_.runUntil([] { return false; }, 2s);
  expectDenHolds(kitchenBefore);

  // A photo added to kitchen's library later arrives as well, and only it.
  importPhotos(kitchen, "later", 1, 400);
  std::map<std::string, int> kitchenAfter = photoDigests(kitchen.library + "/Originals");
  ASSERT_EQ(kitchenAfter.size(), 4u);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 4; }, 30s, &den)) << den.process->output();
  loop_.runUntil([] { return false; }, 2s);
  expectDenHolds(kitchenAfter);

  // Nothing went the other way.
  EXPECT_EQ(photoDigests(kitchen.library + "/Originals"), kitchenAfter);
  EXPECT_TRUE(logLines(kitchen).empty()) << fotello::test::readFile(kitchen.retrievalLog());
  EXPECT_TRUE(kitchen.process->running()) << kitchen.process->output();
  EXPECT_TRUE(den.process->running()) << den.process->output();
}

TEST_F(AutoSyncEndToEndTest, APhotoRemovedAfterItArrivedIsNotPulledAgain) {
  SyncingAgent kitchen, den;
  startAgent(kitchen, "kitchen", 3, 64);
  startAgent(den, "den", 1, 200);
  waitUntilServing(kitchen);
  waitUntilServing(den);
  ASSERT_FALSE(HasFailure());
  const std::map<std::string, int> denOwn = libraryDigests(den.library);
  ASSERT_EQ(run({fotelloctl(), "auto", "add", kitchen.uuid}, den), 0);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 3; }, 60s, &den)) << den.process->output();

  // Den's user deletes one of the photos that came from kitchen; den catalogs its library anew.
  const std::map<std::string, int> kitchenBefore = libraryDigests(kitchen.library);
  std::optional<fotello::test::LibraryPhoto> pulled;
  for (const auto& photo : fotello::test::libraryPhotos(den.library)) {
    if (kitchenBefore.count(photo.digest)) pulled = photo;
  }
  ASSERT_TRUE(pulled);
  const size_t scans = occurrences(den.process->output(), "Finished cataloging photos");
  ASSERT_EQ(run({photolib(), "remove", den.library, pulled->key}, den), 0);
  ASSERT_TRUE(
      waitFor([&] { return occurrences(den.process->output(), "Finished cataloging photos") > scans; }, 60s, &den))
      << den.process->output();

  // Another pass over kitchen brings its new photo, not the deleted one.
  importPhotos(kitchen, "later", 1, 400);
  std::map<std::string, int> expected = libraryDigests(kitchen.library);
  ASSERT_EQ(expected.size(), 4u);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 4; }, 60s, &den)) << den.process->output();
  pause(2s);
  expected.erase(pulled->digest);
  expected.insert(denOwn.begin(), denOwn.end());
  EXPECT_EQ(libraryDigests(den.library), expected);
  EXPECT_EQ(fotello::test::strayOriginals(den.library), std::vector<std::string>{});
  EXPECT_FALSE(fotello::test::fileExists(pulled->file));
  EXPECT_EQ(logLines(den).size(), 4u) << fotello::test::readFile(den.retrievalLog());
  EXPECT_TRUE(den.process->running()) << den.process->output();
}
