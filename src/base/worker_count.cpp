/*
 * Keeps one process-wide atomic count of worker bodies that have begun and not yet returned,
 * raised and lowered around each body.
 */
#include "base/worker_count.h"

#include <atomic>

#include "base/worker_thread.h"

namespace tvx {
namespace {

std::atomic<int> runningBodies{0};

}  // namespace

void workerBodyStarted() {
  runningBodies.fetch_add(1);
}

void workerBodyEnded() {
  runningBodies.fetch_sub(1);
}

int runningWorkerBodies() {
  return runningBodies.load();
}

}  // namespace tvx
