#pragma once

#include "host/study_interface.h"

namespace tvx {

// One call of the study function for one chart-study instance: the defaults
// pass, an ordinary update, or the instance's last call.
void runStudy(TvxStudyInterface& sc);

}  // namespace tvx
