#include "host/chart_state.h"

#include <gtest/gtest.h>

#include "chart.h"

namespace tvx {
namespace {

// Every slot holds a value of its own before the state is read, so a member
// that reads another slot's number shows the other slot's value.
TEST(ChartState, EachMemberIsTheHostSlotOfItsOwnNumber) {
  hostsim::ChartOptions options;
  options.symbol = "ESZ5";
  hostsim::Chart chart(
      1, options, nullptr, [](const std::string&, bool) {}, [](const std::string&) {});
  TvxStudyInterface& sc = chart.studyInterface();
  for (int32_t key = 11; key <= 22; ++key) {
    *sc.persistentInt64(sc.host, key) = 1000 + key;
    *sc.persistentInt(sc.host, key) = 2000 + key;
    *sc.persistentDouble(sc.host, key) = 3000.5 + key;
    sc.setPersistentText(sc.host, key, std::to_string(4000 + key).c_str());
  }
  ChartState state(sc);
  EXPECT_EQ(state.lastSequence, 1011);
  EXPECT_EQ(state.attached, 2012);
  EXPECT_EQ(state.registered, 2013);
  EXPECT_EQ(state.windowShownOnLoad, 2014);
  EXPECT_EQ(state.lastBid, 3015.5);
  EXPECT_EQ(state.lastAsk, 3016.5);
  EXPECT_EQ(state.lastDirection, 2017);
  EXPECT_EQ(state.hostIdText(), "4018");
  EXPECT_EQ(state.menuItemId, 2019);
  EXPECT_EQ(state.wasPrimary, 2020);
  EXPECT_EQ(state.registeredSymbol(), "4021");
  EXPECT_EQ(state.unhandledTypeLogged, 2022);

  // And what the state writes lands in those slots.
  state.lastSequence = 7;
  state.lastBid = 1.25;
  state.setHostIdText("SC:1:1");
  state.setRegisteredSymbol("NQZ5");
  EXPECT_EQ(chart.int64Slot(11), 7);
  EXPECT_EQ(chart.doubleSlot(15), 1.25);
  EXPECT_EQ(chart.textSlot(18), "SC:1:1");
  EXPECT_EQ(chart.textSlot(21), "NQZ5");
}

}  // namespace
}  // namespace tvx
