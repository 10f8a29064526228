#include "platform/pending_io_error.h"

#include "platform/record_file.h"

IoErrorCode pendingIoError = 0;

IoErrorCode takeIoError() {
  handOverUnheldWrites();
  IoErrorCode code = pendingIoError;
  pendingIoError = 0;
  return code;
}
