#pragma once

#include <string>

#include "host/chart_state.h"
#include "host/study_interface.h"

namespace tvx {

// The last step of an ordinary study call: on the primary host of the symbol,
// turns the Time and Sales records that arrived since the previous call into
// trade and depth messages. Nothing that happened while relaying was not
// allowed is ever sent later: capture resumes at the newest record.
void captureTimeAndSales(TvxStudyInterface& sc, ChartState& state, const std::string& hostId,
                         const std::string& symbol);

// Snaps `value` to the nearest multiple of `tick`, halves away from zero, with a
// thousandth of a tick of tolerance towards rounding away from zero. A tick of
// 0 leaves the value alone.
double roundToTick(double value, double tick);

// The factor that turns stored volumes into units: 10^-decimals for 1..8, else 1.
// Single precision on purpose: that is the precision the host's setting has.
float volumeFactor(int32_t decimals);

}  // namespace tvx
