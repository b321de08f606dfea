/*
 * Checks NetServices' TXT record validation against a table of byte strings, and fixes its service
 * type, domain and resolve timeout.
 */
#include "loomkit/dnssd/NetServices.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using loomkit::Bytes;
using loomkit::NetServices;

namespace {

TEST(NetServicesTest, TXTRecordForm) {
  struct Case {
    Bytes data;
    bool valid;
  };
  // In each valid case, every length byte is followed by exactly that many bytes. {1} and {2,'a'}
  // run short, and so does the string after the empty one in {0,2,'a'}.
  const Case cases[] = {
      {{}, true},  {{0}, true},         {{0, 0}, true}, {{1, 'a'}, true}, {{3, 'a', 'b', 'c', 0}, true},
      {{1}, false}, {{2, 'a'}, false}, {{0, 2, 'a'}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NetServices::isValidTXTRecordData(c.data), c.valid) << c.data.size();
  EXPECT_EQ(NetServices::serviceType(), "_fotello._tcp.");
  EXPECT_EQ(NetServices::domain(), "local.");
  EXPECT_EQ(NetServices::kResolveTimeout, 5s);
}

}  // namespace
