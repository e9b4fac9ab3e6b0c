// Report assembly: the analysis of both halves, the settings advice and the
// findings in level order.
#pragma once

#include "client/report/model.h"

namespace zv {

Report buildReport(PCInfo pc, NetResults net);

}  // namespace zv
