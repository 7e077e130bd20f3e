/*
 * The boundary between a charting host and the Tervanix study module.
 *
 * Plain C only, so a host built by any compiler can call the module. The host
 * fills one TvxStudyInterface record per chart-study instance and passes it to
 * scsf_TervanixBridge on every call; the module reads values and calls the
 * function pointers, always passing `host` back as the first argument. Mapping a
 * real platform's own study record onto this one is a small adapter on the host
 * side; nothing in the module knows any platform but this.
 */
#ifndef TERVANIX_STUDY_INTERFACE_H
#define TERVANIX_STUDY_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Input type codes. */
#define TVX_INPUT_YES_NO 5
#define TVX_INPUT_INTEGER 11
#define TVX_INPUT_CUSTOM_CHOICE 22

/* Time and Sales record types the module handles. */
#define TVX_TS_TRADE_AT_BID 1
#define TVX_TS_TRADE_AT_ASK 2
#define TVX_TS_BID_ASK 6

/* One study input. The module writes the definition in the defaults pass and
 * reads `value` on every call (an integer, a yes/no flag or a choice index). */
typedef struct TvxInput {
  int32_t typeCode;
  int32_t value;
  int32_t minimum;
  int32_t maximum;
} TvxInput;

typedef struct TvxTimeAndSalesRecord {
  double price;
  double volume;
  double bid;
  double ask;
  double bidSize;
  double askSize;
  uint32_t sequence; /* increases record by record */
  int16_t type;      /* TVX_TS_* or another host type */
} TvxTimeAndSalesRecord;

typedef struct TvxStudyInterface {
  /* sizeof(TvxStudyInterface) as the host compiled it; the module refuses a
   * smaller record. */
  uint32_t structSize;
  void* host; /* passed back to every operation */

  /* Call kind. */
  int32_t setDefaults;        /* non-zero: declare settings and inputs only */
  int32_t lastCallToFunction; /* non-zero: the instance is going away */

  /* Study settings written by the defaults pass. */
  int32_t updateOnEveryTick; /* 1: call the study on every chart update */
  int32_t autoLoop;          /* 0: one call per update, not one per bar */
  int64_t minimumUpdateIntervalMs;
  void (*setStudyName)(void* host, const char* name);
  void (*setStudyDescription)(void* host, const char* description);

  /* Inputs by number (from 0); the pointer stays valid for the call. */
  TvxInput* (*input)(void* host, int32_t index);
  void (*setInputName)(void* host, int32_t index, const char* name);
  void (*setInputChoices)(void* host, int32_t index, const char* choices);

  /* Per-instance persistent storage, all slots 0 or empty when the instance
   * is created. Pointers stay valid for the call. */
  int64_t* (*persistentInt64)(void* host, int32_t key);
  int32_t* (*persistentInt)(void* host, int32_t key);
  double* (*persistentDouble)(void* host, int32_t key);
  const char* (*persistentText)(void* host, int32_t key);
  void (*setPersistentText)(void* host, int32_t key, const char* text);

  /* The chart. */
  int32_t chartNumber;
  int32_t studyId; /* unique among the studies of one chart */
  const char* symbol;
  int32_t barCount;
  const float* lastPrices; /* barCount closing prices, oldest first */
  float tickSize;
  float realTimePriceMultiplier;
  int32_t volumeDecimals; /* 1..8: volumes are in units of 10^-n */

  /* Capture waits while any of these is non-zero. */
  int32_t isFullRecalculation;
  int32_t isDownloadingHistory;
  int16_t isReplayRunning;

  /* Time and Sales: sets *records to the chart's records, oldest first, and
   * returns their count (valid for the call). */
  int32_t (*timeAndSales)(void* host, const TvxTimeAndSalesRecord** records);

  /* Shortcut menu. addMenuItem returns the item's identifier, > 0 when added;
   * menuEventId is the item the user chose since the previous call, else 0. */
  int32_t (*addMenuItem)(void* host, int32_t chartNumber, const char* text);
  void (*removeMenuItem)(void* host, int32_t chartNumber, int32_t itemId);
  int32_t menuEventId;

  /* The chart's native window (an HWND on Windows), parent of the bridge window. */
  void* (*chartWindowHandle)(void* host, int32_t chartNumber);

  /* Appends a line to the host's message log; showLog non-zero brings the log
   * into view. */
  void (*addMessageToLog)(void* host, const char* text, int32_t showLog);
} TvxStudyInterface;

/* The module's exports. */
typedef const char* (*TvxDllNameFunction)(void);
typedef int32_t (*TvxDllVersionFunction)(void);
typedef void (*TvxStudyFunction)(TvxStudyInterface* sc);

#ifdef __cplusplus
}
#endif

#endif /* TERVANIX_STUDY_INTERFACE_H */
