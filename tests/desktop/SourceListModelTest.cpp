/*
 * Drives a SourceListModel from a real SyncComputerList that is fed by in-process service
 * discovery. It checks that the rows track the peers in sorted order under one group header, and
 * that the selection stays on its peer as rows are inserted and removed above it. A
 * QAbstractItemModelTester checks every change against Qt's model rules. A Forwarder does the
 * controller's job of relaying list changes to the model. The fixture builds the list last, so the
 * model, forwarder, tester and selection all exist before any event arrives.
 */
#include "desktop/SourceListModel.h"
#include "desktop/SyncComputerListDelegate.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>

#include "platform/QtMainLoop.h"
#include "protocol/AppConfig.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::IQVAgentStatus;
using fotello::SourceListModel;
using fotello::SyncComputerList;
using fotello::test::waitUntil;
using loomkit::NetServices;

namespace {

// Tells the model of every change of the list, as the source list's controller does.
struct Forwarder : fotello::SyncComputerListDelegate {
  explicit Forwarder(SourceListModel& model) : model(model) {}
  void syncComputerListWillChange(SyncComputerList&) override {}
  // Reload, addition and removal all make the model re-read the whole list through followList,
  // while an update only refreshes the changed peer through syncComputerDidChange.
  void syncComputerListWasReloaded(SyncComputerList&) override { model.followList(); }
  void syncComputerWasAdded(SyncComputerList&, const std::shared_ptr<fotello::SyncComputer>&) override {
    model.followList();
  }
  void syncComputerWasUpdated(SyncComputerList&, const std::shared_ptr<fotello::SyncComputer>& peer,
                              const IQVAgentStatus&) override {
    model.syncComputerDidChange(*peer);
  }
  void syncComputerWasRemoved(SyncComputerList&, const std::shared_ptr<fotello::SyncComputer>&) override {
    model.followList();
  }
  SourceListModel& model;
};

class SourceListModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  SourceListModelTest() {
    config_.setUuid("22222222-3333-4444-8555-666666666666");
    // The list reports to forwarder_, which is already built, and the model is given the list
    // before browsing starts, so the first addition already has a list to follow.
    list_ = std::make_unique<SyncComputerList>(*self_, config_, &forwarder_);
    model_.setSyncComputerList(list_.get());
    list_->startNetServiceBrowser();
  }
  ~SourceListModelTest() override {
    // The list is destroyed before the registrations are cleared, so their withdrawal is never
    // reported to a list that is being torn down.
    list_.reset();
    registrations_.clear();
  }

  void publish(const std::string& name, const std::string& uuid) {
    // Only the uuid and name matter to the model, which shows the name as the row title.
    auto txt = IQVAgentStatus(std::nullopt, std::nullopt, std::nullopt, 0, 1, uuid, name, "").txtRecordData();
    // Keyed by name, so publishing a name again replaces the earlier registration and erasing an
    // entry withdraws that service, as the step where Office leaves relies on.
    registrations_[name] = peers_->newRegistration(name, NetServices::serviceType(),
                                                   static_cast<uint16_t>(server_.port()), txt, &publisher_);
  }
  // Titles of the group's child rows from top to bottom, read with the default display role.
  std::vector<std::string> rows() const {
    std::vector<std::string> titles;
    const QModelIndex group = model_.groupIndex();
    for (int row = 0; row < model_.rowCount(group); ++row) {
      titles.push_back(model_.data(model_.index(row, 0, group)).toString().toStdString());
    }
    return titles;
  }
  std::string selected() const {
    const QModelIndexList chosen = selection_.selectedIndexes();
    // Empty unless exactly one index is selected, so a cleared selection and a multiple one both
    // read as no selection.
    return chosen.size() == 1 ? model_.data(chosen[0]).toString().toStdString() : "";
  }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::AppConfig config_{home_.file("app_config.plist")};
  fotello::QtMainLoop loop_;
  fotello::test::ScriptedServer server_;
  fotello::test::InProcessNetServices network_;
  std::unique_ptr<loomkit::DNSServiceRegistry> self_ = network_.newHost({"127.0.0.1"});
  std::unique_ptr<loomkit::DNSServiceRegistry> peers_ = network_.newHost({"127.0.0.1"});
  fotello::test::NetServiceEvents publisher_;
  std::map<std::string, std::unique_ptr<loomkit::ServiceRegistration>> registrations_;
  // model_ comes before forwarder_, tester_ and selection_, which all refer to it, so they are
  // destroyed before it; list_ is declared last but is reset explicitly in the destructor.
  SourceListModel model_;
  Forwarder forwarder_{model_};
  // Checks every signal and answer of the model against Qt's rules for models.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QItemSelectionModel selection_{&model_};
  std::unique_ptr<SyncComputerList> list_;
};

}  // namespace

TEST_F(SourceListModelTest, RowsFollowThePeerListAndTheSelectionStaysOnItsPeer) {
  // The group row carries the header text and cannot be selected, so a selection can only land on
  // a peer row.
  EXPECT_EQ(model_.data(model_.groupIndex()).toString(), "COMPUTERS");
  EXPECT_FALSE(model_.flags(model_.groupIndex()) & Qt::ItemIsSelectable);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> rows;
  };
  // Each step's rows are the expected titles after its change; the list sorts by name, so Attic
  // lands above Office and Studio.
  const std::vector<Step> steps = {
      {"first peer", [&] { publish("Office", "11111111-2222-4333-8444-555555555555"); }, {"Office"}},
      {"one after it", [&] { publish("Studio", "33333333-2222-4333-8444-555555555555"); }, {"Office", "Studio"}},
      {"one above the selection",
       [&] {
         // Studio, at row 1, is selected before Attic is inserted above it, which moves Studio to
         // row 2; the final check on selected() proves the selection moved with it.
         selection_.select(model_.index(1, 0, model_.groupIndex()), QItemSelectionModel::ClearAndSelect);
         publish("Attic", "44444444-2222-4333-8444-555555555555");
       },
       {"Attic", "Office", "Studio"}},
      {"one above leaves", [&] { registrations_.erase("Office"); }, {"Attic", "Studio"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Discovery is asynchronous, so each step waits for the rows instead of checking at once; the
    // streamed row count helps when the wait times out.
    ASSERT_TRUE(waitUntil([&] { return rows() == step.rows; })) << rows().size();
  }
  EXPECT_EQ(selected(), "Studio");
  ASSERT_EQ(list_->syncComputers().size(), 2u);
  // After Office leaves, row 1 is Studio and matches the list's second entry, while the group
  // index maps to no peer.
  EXPECT_EQ(model_.syncComputerAt(model_.index(1, 0, model_.groupIndex())), list_->syncComputers()[1]);
  EXPECT_EQ(model_.syncComputerAt(model_.groupIndex()), nullptr);
}
