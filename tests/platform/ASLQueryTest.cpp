/*
 * Runs ASLQuery against journal files made by the test support code, reached either by naming the
 * file (inFiles) or by scanning its folder (inDirectory). The tests check case-folded prefix
 * matching on the sender, how journal fields map onto ASL keys, the cap on field length, a failing
 * open, and the warning for an unknown key. Every test that needs a journal skips itself when no
 * journal file can be made on this machine.
 */
#include "platform/ASLQuery.h"

#include <gtest/gtest.h>

#include "tests/support/JournalFiles.h"
#include "tests/support/TestSupport.h"

namespace fotello {
namespace {

// Builds one journal entry: the time is whole seconds plus a quarter second, the PID is seconds %
// 1000, and SYSLOG_IDENTIFIER is set only for a non-empty sender, so entry(106, "", ...) has no
// sender field at all.
test::JournalEntry entry(uint64_t seconds, std::string sender, std::string message) {
  test::JournalEntry e;
  e.realtimeUsec = seconds * 1000000 + 250000;
  e.fields = {{"_HOSTNAME", "kitchen"}, {"_PID", std::to_string(seconds % 1000)}, {"MESSAGE", std::move(message)}};
  if (!sender.empty()) e.fields["SYSLOG_IDENTIFIER"] = std::move(sender);
  return e;
}

std::vector<std::string> messages(ASLResponse& response) {
  std::vector<std::string> found;
  while (std::optional<ASLMessage> message = response.nextMessage()) {
    found.push_back(message->valueForKey(ASLQuery::kMessageKey).value_or("<none>"));
  }
  return found;
}

class ASLQueryTest : public ::testing::Test {
 protected:
  // A journal file of the entries in dir_, or skips the test.
  void makeJournal(const std::vector<test::JournalEntry>& entries) {
    std::string problem;
    std::optional<std::string> path = test::makeJournalFile(dir_.path(), entries, &problem);
    // GTEST_SKIP inside a helper returns only from the helper, so each caller must test
    // journal_.empty() afterwards and return itself.
    if (!path) GTEST_SKIP() << problem;
    journal_ = *path;
  }

  test::TempDir dir_;
  // Stays empty when the journal could not be made; that is the signal the tests check.
  std::string journal_;
};

struct PrefixCase {
  const char* name;
  std::string prefix;
  std::vector<std::string> expected;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class ASLQueryPrefix : public ASLQueryTest, public ::testing::WithParamInterface<PrefixCase> {};

// The journal matches whole values only; the query must find every sender that begins with the
// prefix, whatever its case, keep the journal's order, and find nothing (rather than everything)
// when no sender fits.
TEST_P(ASLQueryPrefix, FindsSendersBeginningWithItInJournalOrder) {
  // Besides matching senders, the entries include a sender one letter short of the prefix
  // ("short"), one with the prefix inside it ("inner"), and one with no sender.
  makeJournal({entry(100, "fotello-agent", "agent 1"), entry(101, "other", "other"), entry(102, "fotello", "app"),
               entry(103, "FOTELLO-Tool", "upper"), entry(104, "fotell", "short"), entry(105, "xfotello", "inner"),
               entry(106, "", "no sender"), entry(107, "fotello-agent", "agent 2")});
  if (journal_.empty()) return;
  // Both ways of reaching the same journal must give the same messages in the same order.
  for (ASLQuery query : {ASLQuery::inFiles({journal_}), ASLQuery::inDirectory(dir_.path())}) {
    query.setObject(GetParam().prefix, ASLQuery::kSenderKey, ASLQuery::Operation::kCaseFoldPrefix);
    loomkit::Error error;
    std::unique_ptr<ASLResponse> response = query.execute(&error);
    ASSERT_TRUE(response) << error.text();
    EXPECT_EQ(messages(*response), GetParam().expected);
  }
}

// With the prefix, "short", "inner" and "other" drop out, and the mixed-case sender is kept by
// case folding; the empty prefix keeps all seven entries that have a sender but not the one
// without.
INSTANTIATE_TEST_SUITE_P(
    Senders, ASLQueryPrefix,
    ::testing::Values(PrefixCase{"Fotello", "fotello", {"agent 1", "app", "upper", "agent 2"}},
                      PrefixCase{"UpperCasePrefix", "FoTeLLo-", {"agent 1", "upper", "agent 2"}},
                      PrefixCase{"NoSenderFits", "nobody", {}},
                      PrefixCase{"EmptyPrefixIsEverySender",
                                 "",
                                 {"agent 1", "other", "app", "upper", "short", "inner", "agent 2"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ASLQueryTest, ReadsTheFieldsOfAnEntry) {
  test::JournalEntry e = entry(1765650000, "fotello-agent", "bad \xff byte");
  e.fields["PRIORITY"] = "6";
  e.fields["_UID"] = "1000";
  makeJournal({e});
  if (journal_.empty()) return;
  ASLQuery query = ASLQuery::inFiles({journal_});
  query.setObject("fotello-agent", ASLQuery::kSenderKey);
  std::unique_ptr<ASLResponse> response = query.execute();
  ASSERT_TRUE(response);
  std::optional<ASLMessage> message = response->nextMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->valueForKey(ASLQuery::kTimeKey), "1765650000");
  EXPECT_EQ(message->valueForKey(ASLQuery::kHostKey), "kitchen");
  // The PID is 1765650000 % 1000 = 0. The time above is whole seconds, so the extra 250000
  // microseconds were dropped.
  EXPECT_EQ(message->valueForKey(ASLQuery::kPIDKey), "0");
  EXPECT_EQ(message->valueForKey(ASLQuery::kLevelKey), "6");
  EXPECT_EQ(message->valueForKey(ASLQuery::kUIDKey), "1000");
  // The query hands back the raw invalid byte; only description replaces such bytes.
  EXPECT_EQ(message->valueForKey(ASLQuery::kMessageKey), "bad \xff byte");
  // The entry has no group field, so the key is absent rather than empty.
  EXPECT_FALSE(message->valueForKey(ASLQuery::kGIDKey));
  EXPECT_FALSE(response->nextMessage());
}

// A message of any length takes a bounded amount of memory.
TEST_F(ASLQueryTest, CutsLongFields) {
  // The message is three times the cap.
  makeJournal({entry(100, "fotello", std::string(ASLResponse::kMaxFieldLength * 3, 'm'))});
  if (journal_.empty()) return;
  std::unique_ptr<ASLResponse> response = ASLQuery::inDirectory(dir_.path()).execute();
  ASSERT_TRUE(response);
  std::optional<ASLMessage> message = response->nextMessage();
  ASSERT_TRUE(message);
  std::string text = message->valueForKey(ASLQuery::kMessageKey).value_or("");
  // The long value is shortened, not dropped.
  EXPECT_GT(text.size(), 0u);
  EXPECT_LE(text.size(), ASLResponse::kMaxFieldLength);
}

TEST_F(ASLQueryTest, AJournalThatCannotBeOpenedFails) {
  loomkit::Error error;
  // The folder named here does not exist, so execute returns no response and fills the error.
  EXPECT_FALSE(ASLQuery::inDirectory(dir_.file("missing")).execute(&error));
  EXPECT_EQ(error.domain(), ASLQuery::errorDomain());
}

TEST_F(ASLQueryTest, UnknownKeysAreIgnored) {
  test::LogCapture log(loomkit::Log::kWarn);
  ASLQuery query = ASLQuery::inDirectory(dir_.path());
  // "Color" is not one of the supported keys, so setObject only logs a warning.
  query.setObject("x", "Color");
  EXPECT_TRUE(log.contains("ignoring query parameter Color: unsupported key"));
}

}  // namespace
}  // namespace fotello
