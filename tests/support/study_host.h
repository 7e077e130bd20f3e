#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "host/study.h"
#include "support/host_log.h"

namespace tvx::test {

// Charts that call the study in-process, exactly as hostsim calls the module,
// with every host log line collected in one place.
class StudyHost {
 public:
  struct Note {
    int chart;
    std::string text;
  };

  ~StudyHost();

  // Adds a chart and runs its defaults pass. `studyId` tells two studies on
  // one chart apart.
  hostsim::Chart& addChart(int chartNumber, const hostsim::ChartOptions& options, int studyId = 1);

  // Log lines the host received, in order, from every chart.
  std::vector<std::string> logTexts() const;
  std::vector<HostLog::Line> log;
  std::vector<Note> notes;

  // The chart's last call (once).
  void close(hostsim::Chart& chart);
  // Gives every chart still open its last call, in the order they were added.
  void closeAll();

 private:
  std::vector<std::unique_ptr<hostsim::Chart>> charts_;
  std::vector<bool> closed_;
};

}  // namespace tvx::test
