// The module's three entry points, the only symbols it exports.
#include "host/study.h"
#include "host/study_interface.h"

#ifdef _WIN32
#define TVX_EXPORT __declspec(dllexport)
#else
#define TVX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TVX_EXPORT const char* scdll_DLLName() {
  return "Tervanix";
}

// The host reads this number from the module; it is not the product version.
TVX_EXPORT int32_t scdll_DLLVersion() {
  return 2941;
}

TVX_EXPORT void scsf_TervanixBridge(TvxStudyInterface& sc) {
  tvx::runStudy(sc);
}

}  // extern "C"
