/*
 * Runs the study in-process on simulated charts: each added chart gets the shared study function
 * plus callbacks that append its log lines and notes to this host's public vectors. closed_ runs
 * in parallel with charts_, so each chart's last call happens at most once, whether through close
 * or through closeAll from the destructor.
 */
#include "support/study_host.h"

namespace tvx::test {
namespace {

void studyFunction(TvxStudyInterface* sc) {
  runStudy(*sc);
}

}  // namespace

StudyHost::~StudyHost() {
  closeAll();
}

hostsim::Chart& StudyHost::addChart(int chartNumber, const hostsim::ChartOptions& options,
                                    int studyId) {
  auto logLine = [this](const std::string& text, bool show) { log.push_back({text, show}); };
  auto note = [this, chartNumber](const std::string& text) {
    notes.push_back({chartNumber, text});
  };
  charts_.push_back(std::make_unique<hostsim::Chart>(chartNumber, options, &studyFunction, logLine,
                                                     note, studyId));
  // Kept at the same index as charts_; close relies on the two vectors staying in step.
  closed_.push_back(false);
  charts_.back()->callDefaults();
  return *charts_.back();
}

std::vector<std::string> StudyHost::logTexts() const {
  std::vector<std::string> texts;
  for (const HostLog::Line& line : log)
    texts.push_back(line.text);
  return texts;
}

void StudyHost::close(hostsim::Chart& chart) {
  for (size_t i = 0; i < charts_.size(); ++i) {
    if (charts_[i].get() == &chart && !closed_[i]) {
      closed_[i] = true;
      chart.callLast();
    }
  }
}

void StudyHost::closeAll() {
  for (auto& chart : charts_)
    close(*chart);
}

}  // namespace tvx::test
