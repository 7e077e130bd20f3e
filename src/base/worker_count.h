#pragma once

namespace tvx {

// Kept by both platforms' WorkerThread around each body.
void workerBodyStarted();
void workerBodyEnded();

}  // namespace tvx
