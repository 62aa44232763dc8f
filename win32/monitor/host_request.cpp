/*
 * Builds request blocks and passes them to the host. QpxSpool packs a file name and a port into
 * its block, QpxQueryPrinters sends a bare header, and both go through CallHost, which fills in
 * the header, logs the exchange and returns the host's result.
 */
#include "host_request.h"

#include "debug_log.h"
#include "qpx_api.h"
#include "text.h"

static int CallHost(QpxRequestHeader* header, uint32_t length, uint16_t funCode) {
  header->length = length;
  header->version = QPX_REQUEST_VERSION;
  header->funCode = funCode;
  debug_log("Calling QpxApiCall (funCode = %d)\r\n", funCode);
  int result = QpxApiCall(header);
  debug_log("QpxApiCall returns %d\r\n", result);
  return result;
}

int QpxSpool(const char* portName, const char* spoolFileName) {
  const char* slash = text_find_last(spoolFileName, '\\');
  if (slash == nullptr) {
    debug_log("WARNING: Spool file name contains no \\\r\n");
    return 0;
  }
  QpxSpoolRequest request = {};
  TextBuilder tb;
  tb_start(&tb, request.text, sizeof request.text);
  // For "C:\SPOOL\A.TMP" and "LPT1" the text becomes "A.TMP:LPT1".
  tb_append(&tb, slash + 1);
  tb_append_char(&tb, ':');
  tb_append(&tb, portName);
  // A cut text would name the wrong file or port, so nothing is sent.
  if (tb.overflow) {
    debug_log("WARNING: Spool request text too long\r\n");
    return 0;
  }
  return CallHost(&request.header, sizeof request, QPX_FUN_SPOOL);
}

int QpxQueryPrinters(void) {
  QpxRequestHeader request = {};
  return CallHost(&request, sizeof request, QPX_FUN_QUERY_PRINTERS);
}
