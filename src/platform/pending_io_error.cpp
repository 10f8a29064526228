/*
 * Holds the slot; taking copies the code before clearing it.
 */
#include "platform/pending_io_error.h"

IoErrorCode pendingIoError = 0;

IoErrorCode takeIoError() {
  IoErrorCode code = pendingIoError;
  pendingIoError = 0;
  return code;
}
