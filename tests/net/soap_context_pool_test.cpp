// Contexts handed out again after use: each must start as a new one does, with nothing of its last user.
#include "net/soap_context_pool.h"

#include <gtest/gtest.h>

namespace onvif {
namespace {

const char* const kPluginId = "earlier-user";

int CreatePlugin(soap*, soap_plugin* record, void* data) {
  record->id = kPluginId;
  record->data = data;
  record->fcopy = nullptr;
  record->fdelete = [](soap*, soap_plugin* plugin) { plugin->data = nullptr; };
  return SOAP_OK;
}

int RefuseSend(soap*, const char*, size_t) { return SOAP_EOF; }

TEST(SoapContextPool, AContextTakenAgainHoldsNothingOfItsLastUser) {
  int marker = 0;
  soap* first = TakeSoapContext(SOAP_C_UTFSTRING);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(soap_register_plugin_arg(first, &CreatePlugin, &marker), SOAP_OK);
  first->fsend = &RefuseSend;
  first->userid = "someone";
  ASSERT_NE(soap_malloc(first, 512), nullptr);
  ReturnSoapContext(first);

  soap* fresh = soap_new1(SOAP_XML_STRICT);
  soap* again = TakeSoapContext(SOAP_XML_STRICT);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(soap_lookup_plugin(again, kPluginId), nullptr);
  EXPECT_EQ(again->fsend, fresh->fsend);
  EXPECT_EQ(again->userid, nullptr);
  EXPECT_EQ(again->imode, fresh->imode);
  EXPECT_EQ(again->omode, fresh->omode);
  EXPECT_EQ(again->alist, nullptr);
  soap_free(fresh);

  // More contexts back than are kept: the rest are freed, and every one taken later still works.
  soap* more[4] = {again, TakeSoapContext(SOAP_C_UTFSTRING), TakeSoapContext(SOAP_C_UTFSTRING),
                   TakeSoapContext(SOAP_C_UTFSTRING)};
  for (soap* context : more) ReturnSoapContext(context);
  for (soap*& context : more) {
    context = TakeSoapContext(SOAP_C_UTFSTRING);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(soap_lookup_plugin(context, kPluginId), nullptr);
  }
  for (soap* context : more) ReturnSoapContext(context);
}

}  // namespace
}  // namespace onvif
